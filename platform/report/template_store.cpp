#include "platform/report/template_store.h"

#include "platform/report/binary_form.h"
#include "platform/report/report_errors.h"

namespace norvex {

TReportPipeline& TTemplateStore::CheckPipeline() const {
  if (!FPipeline) throw EReportError("The template store has no pipeline");
  return *FPipeline;
}

void TTemplateStore::New(const std::string& rootClass) {
  // Code modules loaded into the report stay with it through a new template until they are freed.
  std::vector<std::unique_ptr<TReportObject>> modules;
  if (FTemplate.Kind() == TReportTemplateKind::Report && ReportSameName(rootClass, "TReport")) {
    for (const auto& child : FTemplate.Root().Children) {
      if (ReportSameName(child->ClassName, "TCodeModule")) modules.push_back(child->Clone());
    }
  }
  FTemplate = TReportTemplate(rootClass);
  for (auto& m : modules) FTemplate.Root().AddChild(std::move(m));
  FCurrentName.clear();
  FModified = false;
  if (OnNew) OnNew();
}

void TTemplateStore::LoadFromDatabase() {
  TReportPipeline& pipeline = CheckPipeline();
  if (!pipeline.HasRecords()) throw EReportError("No template row to load");
  std::unique_ptr<TReportObject> root = ReadObjectBinary(pipeline.GetBlob(TemplateField));
  TReportVariant name;
  pipeline.GetFieldValue(NameField, name);
  FTemplate.SetRoot(std::move(root));
  FCurrentName = name.IsNull() ? std::string() : name.ToText();
  FModified = false;
  if (OnLoadEnd) OnLoadEnd();
}

void TTemplateStore::SaveToDatabase(const std::string& name) {
  TReportPipeline& pipeline = CheckPipeline();
  // Written before the row is touched, so that a template that cannot be written leaves the table alone.
  const std::string stored = FTemplate.SaveToStored();
  const bool found = OnLocateRecord ? OnLocateRecord(name) : pipeline.Locate(NameField, name, true);
  if (found) {
    pipeline.Edit();
  } else {
    pipeline.Append();
  }
  try {
    pipeline.SetFieldValue(NameField, name);
    pipeline.SetBlob(TemplateField, stored);
    FStreamSize = static_cast<int64_t>(stored.size());
    if (OnSaveEnd) OnSaveEnd();
    pipeline.Post();
  } catch (...) {
    try {
      pipeline.Cancel();
    } catch (...) {
      // The caller must see the error that stopped the save; a cancel failing after it tells nothing new.
    }
    throw;
  }
  FCurrentName = name;
  FModified = false;
}

void TTemplateStore::CreateDialog(TTemplateDialog& dialog) {
  if (OnCreateDialog) OnCreateDialog(dialog);
}

}  // namespace norvex
