#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/report/pipeline.h"
#include "platform/report/template_model.h"

namespace norvex {

// Whether a template dialog asks for a template to open or for the name to save under.
enum class TTemplateDialogMode : uint8_t { Open, Save };

// The open or save dialog a designer shows for templates. The designer makes one of the class the program
// registered (a file-free dialog of its own by default), hands it to the store's create-dialog event so that
// the program can set it up, and then runs it. Item types: 1 report, 2 code module, 3 data module.
class TTemplateDialog {
 public:
  virtual ~TTemplateDialog() = default;

  TTemplateDialogMode Mode = TTemplateDialogMode::Save;
  int ItemType = 1;

  virtual std::string TemplateName() const { return FTemplateName; }
  virtual void SetTemplateName(const std::string& value) { FTemplateName = value; }
  // Shows the dialog modally: true for OK, false for cancel.
  virtual bool Execute() = 0;

 private:
  std::string FTemplateName;
};

// Keeps a report's template in a database row, never in a file: the row's name field ("Name") and template
// field ("Template", the stored binary form) are read and written through a pipeline.
class TTemplateStore {
 public:
  TTemplateStore() = default;
  TTemplateStore(const TTemplateStore&) = delete;
  TTemplateStore& operator=(const TTemplateStore&) = delete;

  TReportTemplate& Template() { return FTemplate; }
  const TReportTemplate& Template() const { return FTemplate; }

  TReportPipeline* Pipeline() const { return FPipeline; }
  void SetPipeline(TReportPipeline* pipeline) { FPipeline = pipeline; }
  std::string NameField = "Name";
  std::string TemplateField = "Template";

  const std::string& CurrentName() const { return FCurrentName; }
  void SetCurrentName(const std::string& name) { FCurrentName = name; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  // "rtm", "ctm" or "dtm" by the template's root class.
  std::string Extension() const { return FTemplate.Extension(); }
  // The size of the stored form being written; valid while the save-end event runs.
  int64_t StreamSize() const { return FStreamSize; }

  // A new empty template of a root class; fires the new event.
  void New(const std::string& rootClass = "TReport");
  // Reads the template of the pipeline's current row and its name; fires the load-end event. A template that
  // does not read raises EReportStreamError and leaves the loaded template as it was.
  void LoadFromDatabase();
  // Writes the template under a name. The locate-record event decides the row: when it answers found, the row
  // it leaves current is edited, otherwise a row is appended (without the event the store looks the name up
  // in the name field, ignoring case). The name and the stored template are written, then the save-end event
  // runs while the row is still being edited, then the row is posted. When anything before the post fails,
  // the save-end handler included, the row is cancelled and the error passes on: nothing half-written is
  // posted.
  void SaveToDatabase(const std::string& name);
  // The designer is about to show an open or save dialog.
  void CreateDialog(TTemplateDialog& dialog);
  // Drops the report's code.
  void FreeCodeModules() { FTemplate.FreeCodeModules(); }

  std::function<void()> OnNew;
  std::function<void()> OnLoadEnd;
  std::function<void()> OnSaveEnd;
  std::function<bool(const std::string& name)> OnLocateRecord;
  std::function<void(TTemplateDialog&)> OnCreateDialog;

 private:
  TReportPipeline& CheckPipeline() const;

  TReportTemplate FTemplate;
  TReportPipeline* FPipeline = nullptr;
  std::string FCurrentName;
  bool FModified = false;
  int64_t FStreamSize = 0;
};

}  // namespace norvex
