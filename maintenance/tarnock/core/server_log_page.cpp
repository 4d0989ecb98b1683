/*
 * Copies the server's log into a local table and writes it from there as tab-separated text.
 * GetLogFromServer empties the table and hands each record to AppendRecord, which decodes it and
 * converts its 8-bit texts; SavedText walks the same table and converts back. Everything reaches
 * the table through Table(), which creates and opens it on first use. ClearServerLog works on the
 * server alone and leaves the rows already fetched as they are.
 */
#include "maintenance/tarnock/core/server_log_page.h"

#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "platform/base/code_page.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

const TNORVEXFormatSettings& UsFormats() {
  static const TNORVEXFormatSettings settings;
  return settings;
}

// Counts bytes, not characters.
std::string Left(const std::string& text, size_t count) {
  return text.size() > count ? text.substr(0, count) : text;
}

// A column of the saved file: the server's texts may hold line breaks (a failed statement's text, for one)
// and tabs, which would split a row or shift its columns; each becomes a blank.
std::string Column(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return text;
}

}  // namespace

// The number is in ten-thousandths: 42950 is 429.5 hundredths, rounded to 430, and gives "4.30".
std::string VersionText(int64_t version) {
  // Hundredths rounded half away from zero, written by hand so that no locale picks the separator.
  const int64_t hundredths = std::llround(static_cast<double>(version) / 100.0);
  const int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
  // The sign is written separately, because the whole part of a small negative value is 0 and
  // would lose it: -5 hundredths gives "-0.05".
  std::string text = hundredths < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  // A single digit needs its zero: 405 hundredths is "4.05", not "4.5".
  text += magnitude % 100 < 10 ? ".0" : ".";
  text += std::to_string(magnitude % 100);
  return text;
}

std::string ServerLogComment(const TNORVEXLogEntry& entry, const std::string& requestName) {
  std::string comment;
  switch (entry.EventType) {
    case leNone:
      comment =
          Left(" Request: " + requestName, 40) + "\r Client Version: " + VersionText(entry.ClientVersion);
      break;
    case leConnect:
    case leReconnect:
    case leDisconnect:
    case leLogin:
    case leLogout:
    case leNoSession:
    case leAddressBlock:
    case leMaxConnect:
    case leInvalidLogin:
    case leLoginDenied:
      comment = "Client Version: " + VersionText(entry.ClientVersion);
      break;
    case leDeadSession:
      break;
    default:
      comment = "Server Version: " + VersionText(entry.ServerVersion);
      break;
  }
  // The same limit as the width of the Comment field in Table().
  return Left(comment, 50);
}

TServerLogPage::TServerLogPage() = default;
TServerLogPage::~TServerLogPage() = default;

TNORVEXTable& TServerLogPage::Table() {
  if (!FTable) {
    FTable = std::make_unique<TNORVEXTable>(nullptr);
    FTable->SetDatabaseName("Memory");
    FTable->SetTableName("ServerLog");
  }
  // A table that was closed but still exists is only opened again and keeps its rows.
  if (!FTable->Active()) {
    if (!FTable->Exists()) {
      FTable->FieldDefs().Clear();
      FTable->FieldDefs().Add("Time", ftDateTime);
      FTable->FieldDefs().Add("Description", ftString, 255);
      FTable->FieldDefs().Add("User", ftString, 30);
      FTable->FieldDefs().Add("Address", ftString, 20);
      FTable->FieldDefs().Add("Thread", ftInteger);
      FTable->FieldDefs().Add("Encrypted", ftString, 3);
      FTable->FieldDefs().Add("Session", ftString, 20);
      FTable->FieldDefs().Add("Comment", ftString, 50);
      FTable->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
    }
    // Set before Open, since it decides how the table is opened.
    FTable->SetExclusive(true);
    FTable->Open();
  }
  return *FTable;
}

void TServerLogPage::AppendRecord(const TLogRecord& record) {
  std::string requestName;
  const TNORVEXLogEntry entry = ReadLogRecord(record, &requestName);
  TNORVEXTable& table = Table();
  table.Append();
  table.FieldByName("Time")->SetAsDateTime(entry.DateTime);
  // The log's texts are 8-bit; the fields take the programs' text.
  table.FieldByName("Description")->SetAsString(AnsiToUTF8(entry.Text));
  table.FieldByName("User")->SetAsString(AnsiToUTF8(entry.ClientUser));
  table.FieldByName("Address")->SetAsString(AnsiToUTF8(entry.ClientAddress));
  table.FieldByName("Thread")->SetAsInteger(static_cast<int32_t>(entry.ClientThread));
  table.FieldByName("Encrypted")->SetAsString(entry.ClientEncrypted ? "Yes" : "");
  table.FieldByName("Session")->SetAsString(std::to_string(entry.ClientSession));
  table.FieldByName("Comment")->SetAsString(AnsiToUTF8(ServerLogComment(entry, requestName)));
  table.Post();
}

void TServerLogPage::GetLogFromServer(TNORVEXSession& remote) {
  TNORVEXTable& table = Table();
  // Every fetch starts from nothing, so fetching twice does not double the rows.
  table.EmptyTable();
  // Asked once: entries the server adds during the loop are left for the next fetch. Records are
  // numbered from 1.
  const int32_t count = remote.GetRemoteLogCount();
  for (int32_t number = 1; number <= count; ++number) AppendRecord(remote.GetRemoteLogRecord(number));
  table.First();
}

bool TServerLogPage::CanSave() { return Table().RecordCount() > 0; }

// Moves the table's current row and leaves it on the first one, whatever row was current before.
std::string TServerLogPage::SavedText() {
  TNORVEXTable& table = Table();
  std::string text;
  static const char* const kColumns[] = {"Description", "User", "Address", "Thread", "Encrypted", "Session"};
  table.First();
  while (!table.Eof()) {
    TField* time = table.FieldByName("Time");
    // A missing time leaves its column empty, but the tabs still follow, so the other columns keep
    // their places.
    text += time->IsNull() ? std::string()
                           : FormatDateTime("c", FloatToDateTime(time->AsDateTime()), UsFormats());
    for (const char* column : kColumns) {
      text += '\t';
      text += Column(UTF8ToAnsi(table.FieldByName(column)->AsString()));
    }
    text += "\r\n";
    table.Next();
  }
  table.First();
  return text;
}

bool TServerLogPage::SaveToFile(const std::string& fileName, std::string& error) {
  // Built before the file is opened, so that an exception while reading the table does not leave
  // an existing file emptied.
  const std::string text = SavedText();
  // Binary keeps the CR LF row ends exactly as SavedText wrote them.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  out << text;
  // Closing writes out what is still buffered, so a full disk may show only now; the stream is
  // therefore tested again.
  out.close();
  if (!out) {
    // A stream can fail without setting errno; EIO then avoids a text that says success.
    error = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

std::string TServerLogPage::ProposedFileName(double now) {
  // In this format nn stands for the minutes, since mm is the month. There is no colon, which some
  // file systems refuse in names.
  return "ServerLog " + FormatDateTime("yyyy-mmdd hhnn", FloatToDateTime(now), UsFormats()) + ".txt";
}

std::string TServerLogPage::ProposedFolder(const std::string& programFolder) {
  if (!programFolder.empty() && access(programFolder.c_str(), W_OK) == 0) return programFolder;
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

std::string ClearServerLog(TNORVEXSession& suser) {
  try {
    // Parameters left from an earlier call would otherwise go along with this one.
    suser.RemoteParams().Clear();
    suser.CallRemoteProcedure("ClearLog");
    // A refusal by the server is shown here and the answer stays empty; only the text of an
    // exception is returned to the caller.
    if (!suser.RemoteParamByName("Result")->AsBoolean())
      Dialogs::ShowError("ERROR: The server log could not be cleared.");
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

}  // namespace norvex
