/*
 * Swaps the report model between two stored object trees and then notifies the owner through
 * FChanged, when that is set. QUndoStack calls redo as a command is pushed, so pushing one already
 * installs the after tree.
 */
#include "platform/report/widgets/design_commands.h"

#include "platform/report/template_model.h"

namespace norvex {

TTemplateChangeCommand::TTemplateChangeCommand(const QString& text, TReportTemplate& model,
                                               std::unique_ptr<TReportObject> before,
                                               std::unique_ptr<TReportObject> after, std::function<void()> changed)
    : QUndoCommand(text),
      FModel(model),
      FBefore(std::move(before)),
      FAfter(std::move(after)),
      FChanged(std::move(changed)) {}

// Defined here because the header only forward declares TReportObject, and unique_ptr needs the
// complete type to delete it.
TTemplateChangeCommand::~TTemplateChangeCommand() = default;

void TTemplateChangeCommand::undo() {
  // The model gets a copy, so the stored tree stays unchanged for the next undo.
  FModel.SetRoot(FBefore->Clone());
  if (FChanged) FChanged();
}

void TTemplateChangeCommand::redo() {
  FModel.SetRoot(FAfter->Clone());
  if (FChanged) FChanged();
}

}  // namespace norvex
