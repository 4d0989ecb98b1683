// The cursor requests of the main port: creating, opening, closing and freeing a client's cursor, moving it,
// reading ahead, seeking and ranges, and the two blocks that describe a cursor to its client.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/server_admin.h"
#include "engine/storage/table_manager.h"

namespace norvex {

namespace {

// A read-ahead reply stops growing at this size (after at least one entry): the client asks again when it has
// used what came.
constexpr int32_t kReadAheadReplyBytes = 1024 * 1024;
// The field-number array of 360 has room for this many numbers.
constexpr int32_t kLocateFieldSlots = 128;
// The data, index and BLOB header blocks go out at this full width, with zeros where nothing was
// filled in.
constexpr int32_t kHeaderBytes = 512;
// PackTableInfo sends this definition slot after the numbered ones, whatever the index count is.
constexpr uint8_t kTextIndexSlot = 31;

// Where the client's cursor stands, as it sends it.
struct TClientPosition {
  // Only the first GetBookmarkSize() bytes come from the client; the rest is zero padding up to
  // the longest key.
  std::vector<uint8_t> Bookmark;
  bool BOF = false;
  bool EOF_ = false;
};

}  // namespace

// Adds the open check to FindCursor, so a handler can use the cursor's bookmark, key and record
// sizes for reading the rest of its request.
TNORVEXCursor* TNORVEXServerThread::FindOpenCursor(TNORVEXServerSession* session, int32_t handle) {
  TNORVEXCursor* cursor = FindCursor(session, handle);
  if (!cursor->IsOpen()) RaiseInvalidRequest(session);
  return cursor;
}

std::vector<uint8_t> TNORVEXServerThread::UnpackExact(int32_t width) {
  // Search keys and bookmarks are read by the cursor through a work buffer of the longest key: the buffer is
  // never smaller than that, whatever the item's width.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(width, NORVEX_KEY_BUFFER_SIZE)));
  // Takes exactly width bytes from the request, whatever the buffer's size, so the next item is
  // read from the right place. The tail of the buffer stays zero.
  Request().Unpack(buffer.data(), width);
  return buffer;
}

namespace {

// The message does not state the bookmark's width: it comes from the server's cursor, which
// therefore has to be found before its position can be read. This step only consumes the request.
// VerifyClientPosition applies the result later, so a handler can read the items that follow the
// position before the cursor is touched.
TClientPosition UnpackPosition(TNORVEXMessageBuffer& request, TNORVEXCursor* cursor) {
  TClientPosition position;
  const int32_t width = cursor->GetBookmarkSize();
  position.Bookmark.assign(static_cast<size_t>(std::max(width, NORVEX_KEY_BUFFER_SIZE)), 0);
  request.Unpack(position.Bookmark.data(), width);
  position.BOF = request.UnpackValue<uint8_t>() != 0;
  position.EOF_ = request.UnpackValue<uint8_t>() != 0;
  return position;
}

void VerifyClientPosition(TNORVEXCursor* cursor, const TClientPosition& position) {
  cursor->VerifyBookmarkPosition(position.Bookmark.data(), position.BOF, position.EOF_);
}

}  // namespace

// For requests that end with the position: reading and checking happen in one step. Handlers with
// more items behind the position call the two helpers separately.
void TNORVEXServerThread::VerifyPosition(TNORVEXCursor* cursor) {
  VerifyClientPosition(cursor, UnpackPosition(Request(), cursor));
}

// ---- Reply blocks ----

void TNORVEXServerThread::PackCursorInfo(TNORVEXCursor* cursor) {
  // The order and widths below are the layout the client reads: five 32-bit numbers, a double and
  // another 32-bit number (20 + 8 + 4 = 32 bytes), then the bookmark, then two flag bytes. A
  // 16-byte bookmark thus brings the values to 50 bytes. Changing one item shifts everything after
  // it, in each reply that carries this block.
  TNORVEXMessageBuffer& reply = Reply();
  reply.PackValue<int32_t>(cursor->GetRecordNumber());
  reply.PackValue<int32_t>(cursor->GetPhysicalRecordNumber());
  reply.PackValue<int32_t>(cursor->GetRecordCount());
  reply.PackValue<int32_t>(cursor->GetPhysicalRecordsUsed());
  reply.PackValue<int32_t>(cursor->GetLastAutoIncID());
  reply.PackValue<double>(cursor->GetLastUpdated());
  reply.PackValue<int32_t>(cursor->GetTotalRecordCount());
  // The buffer has room for the longest key, but only GetBookmarkSize() bytes are sent.
  // UnpackPosition expects that same width when the client sends the bookmark back.
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> bookmark{};
  cursor->GetBookmark(bookmark.data());
  reply.Pack(bookmark.data(), cursor->GetBookmarkSize());
  reply.PackValue<uint8_t>(cursor->BOF() ? 1 : 0);
  reply.PackValue<uint8_t>(cursor->EOF_() ? 1 : 0);
}

void TNORVEXServerThread::PackTableInfo(TNORVEXServerSession*, TNORVEXCursor* cursor) {
  TNORVEXMessageBuffer& reply = Reply();
  // The rights are bit numbers, so each is shifted into a mask. Any one of the three is enough: a
  // user who may only insert still counts as able to write.
  constexpr uint32_t kWriteRights = (1u << drInsert) | (1u << drUpdate) | (1u << drDelete);
  const bool mayWrite = (cursor->DatabaseManager().ServerRights() & kWriteRights) != 0;
  // The conditional binds more loosely than ||, so the byte is 1 when either the rights are
  // missing or the cursor is read-only. The next byte reports the table's own mark separately.
  reply.PackValue<uint8_t>(!mayWrite || cursor->ReadOnly() ? 1 : 0);
  reply.PackValue<uint8_t>(cursor->MarkedReadOnly() ? 1 : 0);

  std::array<uint8_t, kHeaderBytes> header{};
  std::string password;
  cursor->GetDataHeader(header.data(), &password);
  reply.Pack(header.data(), kHeaderBytes);
  // A client below this version gets no password item at all, not even an empty one, because an
  // extra string would shift the field definitions it reads next.
  if (FClientVersion >= NORVEX_TABLE_PASSWORD_VERSION) reply.PackString(password);
  // Blanks the local copy. This has to follow PackString, or the client would receive zeros.
  std::fill(password.begin(), password.end(), '\0');

  std::array<uint8_t, NORVEX_FIELD_DEFINITION_SIZE> record{};
  const int32_t fieldCount = cursor->GetPhysicalFieldCount();
  // Field positions count from 1, so the last one is fieldCount itself. The index loop further
  // down counts from 0.
  for (int32_t position = 1; position <= fieldCount; ++position) {
    WriteWireFieldDefinition(record.data(), cursor->GetPhysicalFieldDefinitionByPos(position));
    reply.Pack(record.data(), NORVEX_FIELD_DEFINITION_SIZE);
  }

  // The buffer still holds the data header. Clearing it keeps those bytes out of any part that
  // GetIndexHeader leaves unwritten.
  header.fill(0);
  cursor->GetIndexHeader(header.data());
  reply.Pack(header.data(), kHeaderBytes);
  std::array<uint8_t, NORVEX_INDEX_DEFINITION_SIZE> indexRecord{};
  const int32_t indexCount = cursor->GetIndexCount();
  // Slot 0 comes ahead of the numbered indexes, so the loop sends indexCount + 1 definitions. With
  // two indexes these are slots 0, 1 and 2, and the text slot below makes a fourth; with none,
  // slot 0 and the text slot are still sent.
  for (int32_t position = 0; position <= indexCount; ++position) {
    WriteDiskIndexDefinition(indexRecord.data(), cursor->GetIndexDefinition(position));
    reply.Pack(indexRecord.data(), NORVEX_INDEX_DEFINITION_SIZE);
  }
  WriteDiskIndexDefinition(indexRecord.data(), cursor->GetIndexDefinition(kTextIndexSlot));
  reply.Pack(indexRecord.data(), NORVEX_INDEX_DEFINITION_SIZE);

  // A table without BLOB fields leaves the header as it finds it: zeros.
  header.fill(0);
  cursor->GetBlobHeader(header.data());
  reply.Pack(header.data(), kHeaderBytes);
}

// ---- Create, open, close, free ----

void TNORVEXServerThread::DoCreateCursor(TNORVEXServerSession* session) {
  TNORVEXDatabaseManager* database = FindDatabase(session, Request().UnpackValue<int32_t>());
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
  try {
    // From here on the session can find the cursor by its handle. If the reply then fails, the
    // catch block takes the cursor back, since a client that never learned the handle could not
    // free it.
    session->AddCursor(cursor);
    BeginPack(0);
    Reply().PackValue<int32_t>(cursor->Handle());
    EndPack();
  } catch (...) {
    // Off the session's list first, then freed, so the list does not keep a pointer to a freed
    // cursor.
    session->RemoveCursor(cursor);
    cursor->Free();
    throw;
  }
}

void TNORVEXServerThread::DoOpenCursor(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindCursor(session, request.UnpackValue<int32_t>());
  // The read right is tested before anything on the cursor changes, so a refused client leaves it
  // as it was.
  session->CheckRead(&cursor->DatabaseManager());
  // An open cursor keeps its name and flags: an exclusive flag set on a cursor opened shared would make it
  // take no locks and see no changes of others.
  cursor->CheckNotOpen();
  const std::string name = request.UnpackString();
  const bool exclusive = request.UnpackValue<uint8_t>() != 0;
  const bool readOnly = request.UnpackValue<uint8_t>() != 0;
  // Name and flags must be in place before OpenCursor, which is given neither of them.
  cursor->SetTableName(name);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly);
  // Stands outside the try block: the CloseCursor in the handler undoes an open that succeeded and
  // does not run when opening itself raises.
  cursor->OpenCursor(false, false);
  try {
    BeginPack(0);
    // The long table description goes out only when the use count is 1 after this open. At 2 or
    // more the reply starts directly with the cursor block, so the client has to tell the two
    // forms apart.
    if (cursor->TableManager()->ClientUseCount() == 1) PackTableInfo(session, cursor);
    PackCursorInfo(cursor);
    Reply().PackValue<uint8_t>(cursor->IndexPos());
    EndPack();
  } catch (...) {
    // The client learns of a failure only: the cursor must not stay open, holding a use of the table.
    cursor->CloseCursor(true);
    throw;
  }
}

void TNORVEXServerThread::DoCloseCursor(TNORVEXServerSession* session) {
  // FindCursor rather than FindOpenCursor: a cursor that is already closed is not refused here but
  // passed on to CloseCursor.
  TNORVEXCursor* cursor = FindCursor(session, Request().UnpackValue<int32_t>());
  // A statement's result cursor belongs to the statement, which closes and frees it.
  if (cursor->ResultSet()) RaiseInvalidRequest(session);
  // The cursor stays in the session, so its handle remains valid and DoOpenCursor can open it
  // again. DoFreeCursor is what ends it.
  cursor->CloseCursor(true);
  Answer(0);
}

void TNORVEXServerThread::DoFreeCursor(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindCursor(session, Request().UnpackValue<int32_t>());
  // Freeing a result cursor here would leave its statement holding a dead pointer, which it would
  // later free again.
  if (cursor->ResultSet()) RaiseInvalidRequest(session);
  // Once removed, the handle can no longer be looked up, so a later request cannot reach the freed
  // cursor.
  session->RemoveCursor(cursor);
  cursor->Free();
  Answer(0);
}

// ---- Moves ----

void TNORVEXServerThread::DoSetIndexName(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const TClientPosition position = UnpackPosition(Request(), cursor);
  const std::string name = Request().UnpackString();
  // The client's position is settled before the index changes: its bookmark was read at the width
  // the cursor had under the old index.
  VerifyClientPosition(cursor, position);
  cursor->SetIndexName(name);
  // The reply is begun only after the switch succeeded, so an error raised by the cursor does not
  // meet a half-built success reply. Most handlers here keep this order.
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoSetToBegin(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  // The target does not depend on where the client stood, so the request carries no position and
  // none is verified. The same holds for the moves to the end, to a record number and to a
  // bookmark.
  cursor->SetToBegin();
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoSetToEnd(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  cursor->SetToEnd();
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoSetToRecordNumber(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const int32_t recordNumber = Request().UnpackValue<int32_t>();
  cursor->SetToRecordNumber(recordNumber);
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoSetToCursor(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const TClientPosition position = UnpackPosition(request, cursor);
  // The source must be a cursor of this session.
  TNORVEXCursor* source = FindOpenCursor(session, request.UnpackValue<int32_t>());
  // The source is looked up between the two positions because each is read at its own cursor's
  // bookmark width. With widths 12 and 20, the first position takes 14 bytes with its two flags
  // and the second 22.
  const TClientPosition sourcePosition = UnpackPosition(request, source);
  VerifyClientPosition(cursor, position);
  // The source always takes its client's position, in step or not.
  source->SetServerSynched(false);
  VerifyClientPosition(source, sourcePosition);
  // Both cursors must stand where the client has them by now, since the target takes its place
  // from the source.
  cursor->SetToCursor(*source);
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::ReadRecords(TNORVEXServerSession* session, bool forward) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const TClientPosition position = UnpackPosition(Request(), cursor);
  const int32_t count = Request().UnpackValue<int32_t>();
  // Runs before the synched flag is cleared, because clearing it concerns the next request. With a
  // count of 5 the server's cursor may end four records beyond the first one returned, so the next
  // check must take the client's position instead of assuming both agree. The flag goes down
  // before reading starts, so a read that fails halfway leaves it cleared too.
  VerifyClientPosition(cursor, position);
  // Reading ahead leaves the cursor past the record the client will stand on.
  if (count > 1) cursor->SetServerSynched(false);
  BeginPack(0);
  PackReadAheadEntries(cursor, forward, count);
  EndPack();
}

// Each entry holds a result code, the cursor block as it stood after that read, and a record
// image, so the client can step through the entries without asking again. The entry that reports a
// nonzero result has the same layout and is the last. A count of zero or less packs nothing.
void TNORVEXServerThread::PackReadAheadEntries(TNORVEXCursor* cursor, bool forward, int32_t count) {
  std::vector<uint8_t> record(cursor->RecordSize());
  // The size limit is measured from here, so bytes already in the reply do not count against it.
  const int32_t start = Reply().Position();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t result =
        forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data());
    Reply().PackValue<uint16_t>(static_cast<uint16_t>(result));
    PackCursorInfo(cursor);
    Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
    // Tested after an entry is packed, which is why at least one goes out and the reply can pass
    // the limit by part of an entry. With entries of 300,000 bytes the total reaches 1,200,000
    // after the fourth, above 1,048,576, and the loop stops there.
    if (result != 0 || Reply().Position() - start >= kReadAheadReplyBytes) break;
  }
}

void TNORVEXServerThread::DoGetNextRecord(TNORVEXServerSession* session) { ReadRecords(session, true); }

void TNORVEXServerThread::DoGetPriorRecord(TNORVEXServerSession* session) { ReadRecords(session, false); }

void TNORVEXServerThread::DoRefresh(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  // The client's position comes first, so that the refresh works from the record the client stands
  // on.
  VerifyPosition(cursor);
  cursor->Refresh();
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoSetToBookmark(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  // This bookmark is the place to go to, not the place the client is at: no BOF and EOF flags
  // follow it, and it is not run through VerifyClientPosition.
  const std::vector<uint8_t> bookmark = UnpackExact(cursor->GetBookmarkSize());
  const bool nearSet = request.UnpackValue<uint8_t>() != 0;
  const bool suppressChangeDetection = request.UnpackValue<uint8_t>() != 0;
  const bool result = cursor->SetToBookmark(bookmark.data(), nearSet, suppressChangeDetection);
  BeginPack(0);
  // A miss is an ordinary answer: the reply code is still 0, this byte is 0, and the cursor block
  // tells the client where the cursor now stands.
  Reply().PackValue<uint8_t>(result ? 1 : 0);
  PackCursorInfo(cursor);
  EndPack();
}

// ---- Seeks and ranges ----

void TNORVEXServerThread::DoFind(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const TClientPosition position = UnpackPosition(request, cursor);
  const std::vector<uint8_t> key = UnpackExact(cursor->KeySize());
  const int32_t searchFieldCount = request.UnpackValue<int32_t>();
  const bool softSeek = request.UnpackValue<uint8_t>() != 0;
  const uint16_t partialLength = request.UnpackValue<uint16_t>();
  const bool wantRecord = request.UnpackValue<uint8_t>() != 0;
  VerifyClientPosition(cursor, position);
  // Stays empty when no record is wanted, and Find is then given a null pointer instead of a
  // buffer.
  std::vector<uint8_t> record(wantRecord ? cursor->RecordSize() : 0);
  const bool found = cursor->Find(true, key.data(), searchFieldCount, softSeek, partialLength,
                                  wantRecord ? record.data() : nullptr);
  BeginPack(0);
  Reply().PackValue<uint8_t>(found ? 1 : 0);
  PackCursorInfo(cursor);
  // Depends on what the client asked for, not on found, so the client knows the reply's length
  // before it reads the flag.
  if (wantRecord) Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
  EndPack();
}

void TNORVEXServerThread::DoLocate(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const TClientPosition position = UnpackPosition(request, cursor);
  const uint16_t numberOfFields = request.UnpackValue<uint16_t>();
  // Must come before the loop, which would otherwise run past both arrays. Exactly 128 fields
  // still fit.
  if (numberOfFields > kLocateFieldSlots) RaiseInvalidRequest(session);
  // The number array has a fixed size of 256 bytes in the request, however few fields are used, so
  // it is unpacked whole to reach the values behind it.
  std::array<uint8_t, kLocateFieldSlots * 2> numbers{};
  request.Unpack(numbers.data(), static_cast<int32_t>(numbers.size()));
  std::array<int16_t, kLocateFieldSlots> fields{};
  for (int32_t i = 0; i < numberOfFields; ++i) {
    // Numbers are put together low byte first, independent of the host's byte order: the bytes
    // 0x2C 0x01 give 0x012C, field 300.
    const int16_t number = static_cast<int16_t>(numbers[static_cast<size_t>(2 * i)] |
                                                (numbers[static_cast<size_t>(2 * i + 1)] << 8));
    // The search indexes the cursor's definitions by these numbers: each must name one of its fields or
    // the record ID or hash.
    const bool valid = (number >= 1 && number <= cursor->FieldCount()) || number == NORVEX_RECORD_ID_FIELD ||
                       number == NORVEX_RECORD_HASH_FIELD;
    // Raised before the position is verified, so a bad field number leaves the cursor where it
    // was.
    if (!valid) cursor->RaiseCursorError(NORVEX_OUTOFRANGE, std::to_string(number));
    fields[static_cast<size_t>(i)] = number;
  }
  // The values to look for arrive as one image of a whole record, not as one item per field.
  std::vector<uint8_t> values(cursor->RecordSize());
  request.Unpack(values.data(), static_cast<int32_t>(values.size()));
  const bool caseInsensitive = request.UnpackValue<uint8_t>() != 0;
  const uint16_t lastPartialLength = request.UnpackValue<uint16_t>();
  const bool wantRecord = request.UnpackValue<uint8_t>() != 0;
  VerifyClientPosition(cursor, position);
  std::vector<uint8_t> record(wantRecord ? cursor->RecordSize() : 0);
  const bool found = cursor->Locate(numberOfFields, fields.data(), values.data(), caseInsensitive,
                                    lastPartialLength, wantRecord ? record.data() : nullptr);
  BeginPack(0);
  Reply().PackValue<uint8_t>(found ? 1 : 0);
  PackCursorInfo(cursor);
  if (wantRecord) Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
  EndPack();
}

void TNORVEXServerThread::DoSetRange(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const TClientPosition position = UnpackPosition(request, cursor);
  // Each key is sent at the full key width, followed by its own field count. The counts are
  // independent: a range may begin on two fields and end on one.
  const std::vector<uint8_t> begin = UnpackExact(cursor->KeySize());
  const int32_t beginFieldCount = request.UnpackValue<int32_t>();
  const std::vector<uint8_t> end = UnpackExact(cursor->KeySize());
  const int32_t endFieldCount = request.UnpackValue<int32_t>();
  VerifyClientPosition(cursor, position);
  cursor->SetRange(true, begin.data(), beginFieldCount, end.data(), endFieldCount);
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoResetRange(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  // The position is checked while the range is still set, since that is the state in which the
  // client took it.
  VerifyPosition(cursor);
  cursor->ResetRange();
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

// ---- Table information ----

void TNORVEXServerThread::DoGetDataHeader(TNORVEXServerSession* session) {
  // The cursor need not be open, so a client can read a table's header before it opens the table.
  TNORVEXCursor* cursor = FindCursor(session, Request().UnpackValue<int32_t>());
  const std::string name = Request().UnpackString();
  // The name goes through the cursor's own rule (no directories, no extension), so the header read is always
  // one of the database's tables; an open cursor keeps its table.
  if (!cursor->IsOpen() || name != cursor->TableName()) cursor->SetTableName(name);
  std::array<uint8_t, kHeaderBytes> header{};
  std::string password;
  cursor->GetDataHeader(header.data(), &password);
  BeginPack(0);
  Reply().Pack(header.data(), kHeaderBytes);
  Reply().PackString(password);
  std::fill(password.begin(), password.end(), '\0');
  EndPack();
}

void TNORVEXServerThread::DoTableSize(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindCursor(session, Request().UnpackValue<int32_t>());
  BeginPack(0);
  // Sent as 64 bits: a 32-bit number would end at 2,147,483,647 bytes, just under 2 GiB.
  Reply().PackValue<int64_t>(cursor->GetTableSize());
  EndPack();
}

}  // namespace norvex
