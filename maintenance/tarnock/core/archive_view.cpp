/*
 * Shows the contents of one archive and restores chosen tables from it through the server's
 * "ArchiveInfo" and "Restore" procedures. Both calls share the session's single parameter list: it
 * is cleared, filled with inputs, and read for answers after the call. LoadArchiveInfo fills Files
 * and a parallel Checked list, from which RestoreCheckedFiles picks the names to send. Every
 * restore passes through ConfirmRestore first. Server errors end up as text in the view's fields
 * and not as exceptions.
 */
#include "maintenance/tarnock/core/archive_view.h"

#include <mutex>

#include "engine/components/session.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "maintenance/tarnock/core/text_lines.h"
#include "platform/qt/dialogs.h"

namespace norvex {

const char* const kRestoreWarningText =
    "When you restore data, the \"working copy\" of the data will be replaced with the data from the "
    "archive. All "
    "data in the \"working copy\" will be lost.";
const char* const kRestoreQuestion = "Do you want to restore this data?";

namespace {

// A function-local static is built on first use, so a form can be installed at any time, even
// during static initialisation elsewhere.
std::function<bool()>& ConfirmationScreen() {
  static std::function<bool()> screen;
  return screen;
}

}  // namespace

void SetRestoreConfirmationScreen(std::function<bool()> screen) { ConfirmationScreen() = std::move(screen); }

bool ConfirmRestore() {
  std::function<TDialogAnswer()> screen;
  // Without an installed form the dialog gets an empty function. With one, its bool is turned into
  // Yes or No, and any final answer but Yes counts as a refusal.
  if (ConfirmationScreen())
    screen = [] { return ConfirmationScreen()() ? TDialogAnswer::Yes : TDialogAnswer::No; };
  return Dialogs::ShowCustom(TDialogKind::Warning,
                             std::string(kRestoreWarningText) + "\n\n" + kRestoreQuestion,
                             TDialogButtons::YesNo, screen) == TDialogAnswer::Yes;
}

// The session is kept by reference and must outlive the view.
TArchiveView::TArchiveView(TNORVEXSession& suser, std::string dataSet, std::string archiveName)
    : ArchiveName(std::move(archiveName)), FSession(suser), FDataSet(std::move(dataSet)) {}

void TArchiveView::LoadArchiveInfo() {
  static const TNORVEXFormatSettings us;
  // Emptied before the call, so a failed "ArchiveInfo" cannot leave the tables of an earlier load
  // open to restoring.
  Files.clear();
  try {
    FSession.RemoteParams().Clear();
    FSession.RemoteParams().CreateParam(ftString, "DataName")->SetAsString(FDataSet);
    FSession.RemoteParams().CreateParam(ftString, "ArchiveName")->SetAsString(ArchiveName);
    FSession.CallRemoteProcedure("ArchiveInfo");
    Files = SplitAnswerLines(FSession.RemoteParamByName("FileList")->AsString());
    Description = FSession.RemoteParamByName("Description")->AsString();
    const TNORVEXDateTime date = FloatToDateTime(FSession.RemoteParamByName("ArchiveDate")->AsDateTime());
    DateText = FormatDateTime("dddd, mmmm d, yyyy", date, us);
    TimeText = FormatDateTime("h:nn am/pm", date, us);
  } catch (const std::exception& error) {
    Description = error.what();
  }
  // Runs after success and failure alike, so Checked always ends up as long as Files: three tables
  // give three true entries, a failed call none.
  Checked.assign(Files.size(), true);
}

void TArchiveView::CheckAll(bool checked) { Checked.assign(Files.size(), checked); }

int TArchiveView::SelectedCount() const {
  int count = 0;
  for (bool c : Checked) count += c ? 1 : 0;
  return count;
}

bool TArchiveView::RestoreCheckedFiles() {
  if (!ConfirmRestore()) return false;
  std::vector<std::string> names;
  // Both lists are public and may differ in length; a file without a matching entry in Checked
  // counts as unchecked.
  for (size_t i = 0; i < Files.size(); ++i)
    if (i < Checked.size() && Checked[i]) names.push_back(Files[i]);
  if (names.empty()) return false;
  try {
    FSession.RemoteParams().Clear();
    FSession.RemoteParams().CreateParam(ftString, "DataName")->SetAsString(FDataSet);
    FSession.RemoteParams().CreateParam(ftString, "FileName")->SetAsString(ArchiveName);
    // "Restore" takes the archive under "FileName", where "ArchiveInfo" calls it "ArchiveName".
    // The table names travel as one memo text.
    FSession.RemoteParams().CreateParam(ftMemo, "RestoreFiles")->SetAsString(JoinAnswerLines(names));
    FSession.CallRemoteProcedure("Restore");
    const bool restored = FSession.RemoteParamByName("Result")->AsBoolean();
    StatusText = restored ? "Restore data was successful" : "Restore data failed";
    return restored;
  } catch (const std::exception& error) {
    StatusText = error.what();
    return false;
  }
}

bool RestoreArchive(TNORVEXSession& suser, const std::string& dataSet, const std::string& archiveName) {
  if (dataSet.empty() || archiveName.empty()) return false;
  TArchiveView view(suser, dataSet, archiveName);
  // Loading checks every table, which makes this a full restore. If the list cannot be loaded,
  // nothing is checked and "Restore" is not called.
  view.LoadArchiveInfo();
  return view.RestoreCheckedFiles();
}

}  // namespace norvex
