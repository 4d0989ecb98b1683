#pragma once

#include <QUndoCommand>

#include <functional>
#include <memory>

namespace norvex {

class TReportObject;
class TReportTemplate;

// One change of the template as the whole object tree before and after it: undo gives back the tree as it was,
// to the byte of its text form, and redo the changed one. After either, changed is called.
class TTemplateChangeCommand : public QUndoCommand {
 public:
  TTemplateChangeCommand(const QString& text, TReportTemplate& model, std::unique_ptr<TReportObject> before,
                         std::unique_ptr<TReportObject> after, std::function<void()> changed);
  ~TTemplateChangeCommand() override;

  void undo() override;
  void redo() override;

 private:
  TReportTemplate& FModel;
  std::unique_ptr<TReportObject> FBefore;
  std::unique_ptr<TReportObject> FAfter;
  std::function<void()> FChanged;
};

}  // namespace norvex
