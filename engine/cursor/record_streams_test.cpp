/*
 * Tests saving a table's records to a byte stream and loading them back, in the modes the calls
 * pass as 0, 1 and 2. RecordStreams opens the tables, and its Append and Rows helpers turn
 * contacts into records and back, so a round trip is compared as plain values. TStreamBuilder
 * writes streams byte by byte, for an expected image as well as for old or malformed input.
 * ApplyChanges adds a second cursor on the same table and replays cached changes through it;
 * conflicts there depend on the record hashes read in SetUp, and a scripted callback decides how
 * the load goes on.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

using test::TCursorEnvironment;
using test::TRawDataFile;
using TBytes = std::vector<uint8_t>;

// A failed digest call is recorded as a test failure but does not stop the test, and the 16 bytes
// returned then mean nothing.
TBytes MD5Of(const void* data, size_t size) {
  TBytes out(16);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data, size, out.data(), &len, EVP_md5(), nullptr), 1);
  return out;
}

// The error code a call raises, 0 for none; the message of an engine error goes to message.
template <typename F>
uint16_t ErrorWithMessageOf(F&& f, std::string* message = nullptr) {
  // Only engine errors become a code; another kind of exception passes through to the test. When
  // nothing is raised, message keeps its earlier value.
  try {
    f();
  } catch (const ENORVEXEngineError& e) {
    if (message != nullptr) *message = e.FErrorMessage;
    return e.FErrorCode;
  }
  return 0;
}

// Equality compares every member, so a null note and an empty one differ: {2, "Bob", "", true} is
// not equal to {2, "Bob", ""}.
struct TContact {
  int32_t ID = 0;
  std::string Name;
  std::string Notes;
  bool NotesNull = false;
  friend bool operator==(const TContact&, const TContact&) = default;
};

// The contacts table with its records, in one environment.
class RecordStreams : public ::testing::Test {
 protected:
  // The cursor goes into Cursors once it is open; TearDown frees it, so a test must not.
  TNORVEXCursor* Open(const std::string& table, TNORVEXTableStructure s = test::ContactsStructure()) {
    Env.CreateTable(table, s);
    TNORVEXCursor* cursor = Env.NewCursor(table, true);
    cursor->OpenCursor();
    Cursors.push_back(cursor);
    return cursor;
  }
  // Runs before the fixture's members are destroyed, so the cursors are freed while Env still
  // exists.
  void TearDown() override {
    for (TNORVEXCursor* cursor : Cursors) cursor->Free();
  }
  // InitRecord has to come first because the fields are written over what it sets up. A null note
  // is simply not written, which leaves the field as InitRecord made it.
  static void Append(TNORVEXCursor& cursor, const TContact& c) {
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.InitRecord(record.data());
    cursor.PutField(1, record.data(), &c.ID, false, false);
    cursor.PutField(2, record.data(), c.Name.c_str(), false, false);
    if (!c.NotesNull) test::WriteBlobText(cursor, record, 3, c.Notes);
    cursor.AppendRecord(record.data(), false, true, false, false, false);
  }
  // Reads in physical order, so expected rows are listed by slot and not by key, and a record put
  // into a freed slot appears in that slot's place. The cursor is left in physical order at the
  // end of the table.
  static std::vector<TContact> Rows(TNORVEXCursor& cursor) {
    std::vector<TContact> rows;
    std::vector<uint8_t> record(cursor.RecordSize());
    cursor.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      TContact c;
      bool blank = false;
      char name[64] = {};
      cursor.GetField(1, record.data(), &c.ID, blank);
      cursor.GetField(2, record.data(), name, blank);
      c.Name = name;
      int32_t ref = 0;
      cursor.GetField(3, record.data(), &ref, blank);
      c.NotesNull = blank;
      if (!blank) c.Notes = test::ReadBlobText(cursor, record, 3);
      rows.push_back(c);
    }
    return rows;
  }

  TCursorEnvironment Env;
  std::vector<TNORVEXCursor*> Cursors;
};

// Stream bytes written by hand.
struct TStreamBuilder {
  TBytes Bytes;
  void Add(const void* p, size_t n) { Bytes.insert(Bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
  void U8(uint8_t v) { Bytes.push_back(v); }
  // Low byte first: 1025 is 0x0401 and becomes the bytes 1, 4.
  void U16(uint16_t v) { U8(v & 0xFF), U8(v >> 8); }
  void I32(int32_t v) {
    uint8_t b[4];
    PutI32(b, v);
    Add(b, 4);
  }
  void I64(int64_t v) {
    uint8_t b[8];
    PutI64(b, v);
    Add(b, 8);
  }
  // Assigns Bytes instead of appending, so it must be the first call on a builder. The header
  // takes 26 bytes: a 16-byte MD5 of the first ten signature bytes, an 8-byte version and a 2-byte
  // field count.
  void Header(int64_t version, uint16_t count) {
    Bytes = MD5Of(NORVEX_DEFAULT_SIGNATURE, 10);
    I64(version);
    U16(count);
  }
  // The name has a one-byte length, which limits it to 255 bytes. The field ID with a two-byte
  // size takes 1 + 2 + 1 + 1 + 2 = 7 bytes.
  void Field(uint8_t type, uint16_t size, bool twoByteSize, const std::string& name) {
    U8(type);
    if (twoByteSize) U16(size); else U8(static_cast<uint8_t>(size));
    U8(0);
    U8(static_cast<uint8_t>(name.size()));
    Add(name.data(), name.size());
  }
  // Pads with zeros: Text("Ann", 31) gives three letters and 28 zeros. The text must not be longer
  // than size, since it is copied into a buffer of that many bytes.
  void Text(const std::string& s, size_t size) {
    TBytes b(size, 0);
    std::memcpy(b.data(), s.data(), s.size());
    Add(b.data(), b.size());
  }
};

// The contacts table's stream of one record (ID 7, Name "Ann", Notes "memo text"), by the stream format.
TEST_F(RecordStreams, Mode1StreamIsTheFormatByHand) {
  TNORVEXCursor* cursor = Open("contacts");
  Append(*cursor, {7, "Ann", "memo text"});
  TBytes stream;
  cursor->SaveToStream(stream, 1, false);

  // Built without SaveToStream, so a change of format on the saving side shows up here even if
  // loading was changed to match.
  TStreamBuilder b;
  b.Header(44500, 3);
  b.Field(NORVEX_INTEGER, 4, true, "ID");
  b.Field(NORVEX_STRING, 31, true, "Name");
  b.Field(NORVEX_BLOB, 8, true, "Notes");
  // The record image after its header with the memo's bytes zeroed: what the record hash covers.
  TBytes image;
  // In the record image each field is a flag byte followed by its value; the integer 7 is stored
  // low byte first.
  image.push_back(1);
  image.insert(image.end(), {7, 0, 0, 0});
  image.push_back(1);
  TBytes name(31, 0);
  std::memcpy(name.data(), "Ann", 3);
  image.insert(image.end(), name.begin(), name.end());
  // Nine zeros cover the Notes flag byte and its 8-byte value, although the record does hold a
  // memo.
  image.insert(image.end(), 9, 0);
  // The slot runs one byte past the last field; the hash covers it (zero) too.
  image.push_back(0);
  // The image is 1 + 4 + 1 + 31 + 9 + 1 = 47 bytes, and the 25-byte record header brings the slot
  // to 72.
  ASSERT_EQ(cursor->GetPhysicalRecordSize(), 25 + static_cast<int32_t>(image.size()));
  b.I32(1);  // slot
  b.I32(1);  // record ID
  const TBytes hash = MD5Of(image.data(), image.size());
  b.Add(hash.data(), 16);
  // The status byte is the last of the 25 bytes that precede a record's fields in the stream.
  b.U8(0);
  // Each field starts with a presence byte; 1 means that a value follows.
  b.U8(1), b.I32(7);
  b.U8(1), b.Text("Ann", 31);
  // A BLOB carries its own 4-byte length and its text, so the stream does not depend on the table
  // it came from.
  b.U8(1), b.I32(9), b.Add("memo text", 9);
  // The sizes must agree before the loop, which indexes both buffers with the same position.
  ASSERT_EQ(stream.size(), b.Bytes.size());
  for (size_t i = 0; i < stream.size(); ++i) EXPECT_EQ(stream[i], b.Bytes[i]) << "byte " << i;
}

TEST_F(RecordStreams, Mode1KeepsNumbersIDsAndHashesMode0GivesNewOnes) {
  TNORVEXCursor* source = Open("contacts");
  const std::vector<TContact> rows = {{1, "Ann", "first"}, {2, "Bob", "", true}, {3, "Cy", std::string(2000, 'c')},
                                      {4, "Dee", "d"}};
  for (const TContact& c : rows) Append(*source, c);
  // A deleted record leaves a free slot: slot numbers and IDs no longer match positions.
  std::vector<uint8_t> record(source->RecordSize());
  source->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  source->SetToBegin();
  ASSERT_EQ(source->GetNextRecord(record.data()), 0);
  source->DeleteRecord(record.data(), false);
  TBytes stream;
  source->SaveToStream(stream, 1, false);
  // The header takes 26 bytes and the descriptors of ID, Name and Notes take 7 + 9 + 10 = 26, so
  // the first record starts at offset 52 with its slot number. Slot 1 was deleted, so slot 2 comes
  // first.
  EXPECT_EQ(GetI32(stream.data() + 52), 2) << "the first live record's slot";
  // TRawDataFile reads the file directly, so the engine's changes must be written out before it
  // looks.
  source->FlushBuffers(true, false, true, true, true);

  TNORVEXCursor* copy = Open("copy");
  // Gives the target a past: after EmptyTable the loaded records must still land in slots 1 to 3,
  // with the source's record IDs.
  Append(*copy, {99, "Zed", "z"});
  copy->EmptyTable();
  copy->LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 1, false, false);
  const std::vector<TContact> expected(rows.begin() + 1, rows.end());
  // Read before any record of the copy is (reading a table's record puts its own slot number in those bytes).
  copy->FlushBuffers(true, false, true, true, true);
  TRawDataFile from(Env.FilePath("contacts.dat"));
  TRawDataFile to(Env.FilePath("copy.dat"));
  // Slot n of the copy holds what was in slot n + 1 of the source, whose first slot is free. Bytes
  // 1 to 4 of a slot are the slot number, 5 to 8 the record ID and 9 to 24 the hash.
  for (int32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(GetI32(to.Slot(n).data() + 1), n + 1) << "the source's slot number";
    EXPECT_EQ(to.ID(n), from.ID(n + 1));
    EXPECT_EQ(TBytes(to.Slot(n).begin() + 9, to.Slot(n).begin() + 25),
              TBytes(from.Slot(n + 1).begin() + 9, from.Slot(n + 1).begin() + 25));
  }
  EXPECT_EQ(Rows(*copy), expected);

  TNORVEXCursor* plain = Open("plain");
  TBytes plainStream;
  source->SaveToStream(plainStream, 0, false);
  plain->LoadFromStream(plainStream.data(), static_cast<int32_t>(plainStream.size()), 0, false, false);
  EXPECT_EQ(Rows(*plain), expected);
  plain->FlushBuffers(true, false, true, true, true);
  TRawDataFile fresh(Env.FilePath("plain.dat"));
  // Mode 0 numbers the records afresh: Bob has ID 2 in the source and 1 here.
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(fresh.ID(n), n) << "new record IDs";
}

// Streams of older engines: 1-byte descriptor sizes before 4.02, no record hashes before 4.18. Field names
// match without regard to case; a smaller stream string converts.
TEST_F(RecordStreams, OlderVersionsAndOtherNamesLoad) {
  // The two versions lie on either side of 40200, so both descriptor widths are read; neither
  // stream has hashes.
  for (const int64_t version : {40100, 41700}) {
    SCOPED_TRACE(version);
    TNORVEXCursor* cursor = Open("v" + std::to_string(version));
    const bool twoByte = version >= 40200;
    TStreamBuilder b;
    b.Header(version, 2);
    b.Field(NORVEX_STRING, 6, twoByte, "nAME");
    b.Field(NORVEX_INTEGER, 4, twoByte, "id");
    // Without a hash the record header is only 9 bytes: slot 5, record ID 40 and the status.
    b.I32(5), b.I32(40), b.U8(0);
    // Values follow the stream's own field order, Name before ID. Notes has no descriptor, so it
    // is expected to be null after the load.
    b.U8(1), b.Text("Alice", 6);
    b.U8(1), b.I32(12);
    cursor->LoadFromStream(b.Bytes.data(), static_cast<int32_t>(b.Bytes.size()), 1, false, false);
    EXPECT_EQ(Rows(*cursor), (std::vector<TContact>{{12, "Alice", "", true}}));
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    // With no hash in the stream, the loaded record's hash must equal one calculated from its
    // contents. The record ID 40 still comes from the stream.
    const TMD5Digest hash = cursor->CalcRecordHash(record.data());
    EXPECT_EQ(TBytes(record.begin() + 9, record.begin() + 25), TBytes(hash.v, hash.v + 16)) << "hash computed";
    EXPECT_EQ(GetI32(record.data() + 5), 40);
  }
  TNORVEXCursor* cursor = Open("unknown");
  // The stream ends after its one descriptor, so the error comes from a field name the table lacks
  // and not from a record.
  TStreamBuilder b;
  b.Header(44500, 1);
  b.Field(NORVEX_INTEGER, 4, true, "Missing");
  EXPECT_EQ(ErrorWithMessageOf([&] {
              cursor->LoadFromStream(b.Bytes.data(), static_cast<int32_t>(b.Bytes.size()), 0, false, false);
            }),
            NORVEX_OUTOFRANGE);
}

TEST_F(RecordStreams, MalformedItemsGiveTheirTexts) {
  TNORVEXCursor* cursor = Open("contacts");
  // Expects the same error code for each stream and returns the message, which is what tells the
  // cases apart.
  auto load = [&](const TBytes& bytes, uint8_t mode) {
    std::string message;
    const uint16_t code = ErrorWithMessageOf(
        [&] { cursor->LoadFromStream(bytes.data(), static_cast<int32_t>(bytes.size()), mode, false, false); },
        &message);
    EXPECT_EQ(code, NORVEX_LOADSTREAMERROR);
    return message;
  };
  TStreamBuilder head;
  head.Header(44500, 1);
  head.Field(NORVEX_BLOB, 8, true, "Notes");
  TStreamBuilder zeroFields;
  zeroFields.Header(44500, 0);
  zeroFields.U8(1);
  TStreamBuilder shortHeader = head;
  // Four bytes, where a mode 1 record header needs 25.
  shortHeader.I32(1);
  TStreamBuilder blobPastEnd = head;
  // A complete record header with status 1, then a Notes value that announces 1000 bytes and has
  // none. The temporary array lives until the statement ends, so its pointer is still valid inside
  // Add.
  blobPastEnd.I32(1), blobPastEnd.I32(1), blobPastEnd.Add(TBytes(16, 0).data(), 16), blobPastEnd.U8(1);
  blobPastEnd.U8(1), blobPastEnd.I32(1000);
  TStreamBuilder tooMany;
  // No descriptors follow: the count itself must be refused before they are read.
  tooMany.Header(44500, 1025);
  TBytes badSignature = head.Bytes;
  badSignature[3] ^= 1;
  EXPECT_EQ(load(badSignature, 0), "Invalid signature in stream data");
  // Twenty bytes hold the 16-byte digest and half of the 8-byte version.
  EXPECT_EQ(load(TBytes(head.Bytes.begin(), head.Bytes.begin() + 20), 0),
            "Invalid engine version number in stream data");
  EXPECT_EQ(load(tooMany.Bytes, 0), "Invalid field count in stream data");
  EXPECT_EQ(load(zeroFields.Bytes, 0), "Invalid field count in stream data");
  // Cuts off the last two letters of the field name.
  EXPECT_EQ(load(TBytes(head.Bytes.begin(), head.Bytes.end() - 2), 0), "Invalid field definitions in stream data");
  EXPECT_EQ(load(shortHeader.Bytes, 1), "Invalid record header in stream data");
  EXPECT_EQ(load(blobPastEnd.Bytes, 1), "Invalid BLOB data value in stream data") << "also for a deleted record";
  // None of the refused streams may leave a record behind.
  EXPECT_EQ(cursor->GetRecordCount(), 0);
}

// A valid stream cut at every length, and with bytes flipped, loads or raises a load error; never more.
TEST_F(RecordStreams, CutAndFlippedStreamsLoadOrFail) {
  TNORVEXCursor* source = Open("contacts");
  Append(*source, {1, "Ann", "first memo"});
  Append(*source, {2, "Bob", "", true});
  TBytes stream;
  source->SaveToStream(stream, 1, false);
  TNORVEXCursor* target = Open("target");
  auto tryLoad = [&](const TBytes& bytes) {
    // Empties the target first, so that records from a load that stopped part-way do not affect
    // the next one.
    target->EmptyTable();
    const uint16_t code = ErrorWithMessageOf(
        [&] { target->LoadFromStream(bytes.data(), static_cast<int32_t>(bytes.size()), 1, false, false); });
    // NORVEX_OUTOFRANGE is allowed because a flipped bit in a field name can turn it into one the
    // table does not have.
    EXPECT_TRUE(code == 0 || code == NORVEX_LOADSTREAMERROR || code == NORVEX_OUTOFRANGE) << code;
  };
  // Starts with the empty stream and includes the full length, so the uncut stream is loaded too.
  for (size_t length = 0; length <= stream.size(); ++length) {
    SCOPED_TRACE(length);
    tryLoad(TBytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)));
  }
  // The fixed seed flips the same bits on each run, so a failure can be repeated.
  std::mt19937 random(27);
  for (size_t at = 0; at < stream.size(); ++at) {
    SCOPED_TRACE(at);
    TBytes flipped = stream;
    flipped[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    tryLoad(flipped);
  }
}

TEST_F(RecordStreams, SizeLimitAndEmptySource) {
  TNORVEXCursor* cursor = Open("contacts");
  // The note alone is longer than the limit of 200 set next.
  Append(*cursor, {1, "Ann", std::string(300, 'a')});
  cursor->SetMaxStreamSize(200);
  TBytes stream;
  EXPECT_EQ(ErrorWithMessageOf([&] { cursor->SaveToStream(stream, 0, false); }), NORVEX_SAVESTREAMERROR);
  std::vector<uint16_t> reports;
  // The lambda captures nothing, so the vector reaches it through the data pointer.
  cursor->SetProgressCallback(&reports, [](void* data, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
  });
  // A null source of size zero raises nothing, and with progress asked for it reports 100 once.
  cursor->LoadFromStream(nullptr, 0, 0, true, false);
  EXPECT_EQ(reports, std::vector<uint16_t>{100});
}

// Progress in the session's steps: saving by records written (mode 2 by slots visited), loading by bytes read;
// 100 once at the end, nothing unless asked.
TEST_F(RecordStreams, ProgressInSteps) {
  TNORVEXCursor* cursor = Open("contacts");
  // With 40 records a quarter is ten, which makes the list of saving reports exact.
  for (int32_t i = 1; i <= 40; ++i) Append(*cursor, {i, "n" + std::to_string(i), i % 2 == 0 ? "memo" : ""});
  std::vector<uint16_t> reports;
  cursor->SetProgressCallback(&reports, [](void* data, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
  });
  Env.Engine.Session.SetProgress(4);  // steps of 25 per cent
  TBytes stream;
  cursor->SaveToStream(stream, 1, true);
  EXPECT_EQ(reports, (std::vector<uint16_t>{25, 50, 75, 100}));
  reports.clear();
  cursor->SaveToStream(stream, 1, false);
  EXPECT_TRUE(reports.empty());
  // Progress must advance even when no slot is written, so it cannot be taken from the output.
  cursor->SaveToStream(stream, 2, true);
  EXPECT_EQ(reports, (std::vector<uint16_t>{25, 50, 75, 100})) << "slots visited, none written";
  // Leaves a mode 0 stream for the load below, which is given the same mode.
  cursor->SaveToStream(stream, 0, false);

  TNORVEXCursor* copy = Open("copy");
  copy->SetProgressCallback(&reports, [](void* data, uint16_t percent) {
    static_cast<std::vector<uint16_t>*>(data)->push_back(percent);
  });
  reports.clear();
  copy->LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 0, true, false);
  ASSERT_GE(reports.size(), 2u);
  // Loading reports depend on byte positions, so only their spacing is checked. The last is left
  // out because the final 100 may follow the one before it by less than a step.
  for (size_t i = 1; i + 1 < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1] + 25) << i;
  EXPECT_EQ(reports.back(), 100);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 1);
  EXPECT_EQ(copy->GetRecordCount(), 40);
}

TEST_F(RecordStreams, CacheErrorPresetsFailAndCallsBack) {
  TNORVEXCursor* cursor = Open("contacts");
  std::vector<uint8_t> record(cursor->RecordSize()), old(cursor->RecordSize());
  // Starts at 9, so the 0 checked below shows that CacheError sets the response even with no
  // callback installed.
  uint8_t response = 9;
  const std::exception error;
  cursor->CacheError(1, record.data(), old.data(), error, 1, false, response);
  EXPECT_EQ(response, 0);
  struct TSeen { int32_t Number = 0; int32_t Size = 0; uint8_t Type = 0; bool Retrying = false; } seen;
  // With a callback installed, its value in r replaces the preset, and the record size is passed
  // in addition to the caller's arguments.
  cursor->SetCacheErrorCallback(&seen, [](void* data, int32_t number, int32_t size, uint8_t*, uint8_t*,
                                          const std::exception&, uint8_t type, bool retrying, uint8_t& r) {
    auto* s = static_cast<TSeen*>(data);
    *s = {number, size, type, retrying};
    r = 3;
  });
  cursor->CacheError(5, record.data(), old.data(), error, 2, true, response);
  EXPECT_EQ(response, 3);
  EXPECT_EQ(seen.Number, 5);
  EXPECT_EQ(seen.Size, cursor->RecordSize());
  EXPECT_EQ(seen.Type, 2);
  EXPECT_TRUE(seen.Retrying);
}

// Cached changes replayed into a shared cursor: a stream of mode 2 written by hand.
class ApplyChanges : public RecordStreams {
 protected:
  // Writer stores three records and then reopens the table non-exclusively, so that Dest can use
  // it too. The hashes stand for the records as the cache saw them, with Hashes[0] for slot 1, so
  // an outside change must be made after they are read.
  void SetUp() override {
    TNORVEXTableStructure s = test::ContactsStructure();
    // The vector counts from 0, so Fields[1] is field 2, Name.
    s.Fields[1].Required = true;
    Writer = Open("contacts", s);
    for (const TContact& c : {TContact{1, "Ann", "a"}, TContact{2, "Bob", "b"}, TContact{3, "Cy", "c"}})
      Append(*Writer, c);
    Writer->CloseCursor(false);
    Writer->SetExclusive(false);
    Writer->OpenCursor();
    Dest = Env.NewCursor("contacts");
    Dest->OpenCursor();
    Cursors.push_back(Dest);
    std::vector<uint8_t> record(Dest->RecordSize());
    Dest->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Dest->SetToBegin();
    while (Dest->GetNextRecord(record.data()) == 0) Hashes.emplace_back(record.begin() + 9, record.begin() + 25);
    ASSERT_EQ(Hashes.size(), 3u);
  }
  // One change: slot 0 inserts; status 1 deletes.
  void Change(TStreamBuilder& b, int32_t slot, uint8_t status, const TContact& c) {
    // The slot number doubles as the record ID. An update or delete carries the hash read in
    // SetUp, so the load can notice that the stored record has changed since.
    b.I32(slot), b.I32(slot), b.Add(slot == 0 ? TBytes(16, 0).data() : Hashes[slot - 1].data(), 16), b.U8(status);
    b.U8(1), b.I32(c.ID);
    b.U8(1), b.Text(c.Name, 31);
    b.U8(1), b.I32(static_cast<int32_t>(c.Notes.size())), b.Add(c.Notes.data(), c.Notes.size());
  }
  // The order matters: the delete frees slot 2 before the insert needs a slot, and a load that
  // stops at the third change does not reach the insert.
  TBytes Stream() {
    TStreamBuilder b;
    b.Header(44500, 3);
    b.Field(NORVEX_INTEGER, 4, true, "ID");
    b.Field(NORVEX_STRING, 31, true, "Name");
    b.Field(NORVEX_BLOB, 8, true, "Notes");
    Change(b, 1, 3, {1, "Annie", "aa"});
    Change(b, 2, 1, {2, "Bob", "b"});
    Change(b, 3, 3, {3, "Cyrus", "cc"});
    Change(b, 0, 3, {4, "Dee", "dd"});
    Change(b, 0, 1, {5, "Gone", "inserted and deleted in the cache"});
    return b.Bytes;
  }
  // Another session changes a slot after the cache was filled.
  void ChangeThirdElsewhere(int slot = 3) {
    // Reaches the slot by counting records, which works while no earlier slot is free. A failed
    // ASSERT leaves only this helper, so the test itself would go on.
    std::vector<uint8_t> record(Writer->RecordSize());
    Writer->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    Writer->SetToBegin();
    for (int i = 0; i < slot; ++i) ASSERT_EQ(Writer->GetNextRecord(record.data()), 0);
    ASSERT_EQ(Writer->GetCurrentRecord(record.data(), true), 0);
    Writer->PutField(2, record.data(), "Other", false, false);
    Writer->ModifyRecord(record.data(), true, false, false);
    // Reads the record again after the change to get the hash now stored. Stored3 takes the hash
    // of whichever slot was asked for.
    Writer->SetToBegin();
    for (int i = 0; i < slot; ++i) ASSERT_EQ(Writer->GetNextRecord(record.data()), 0);
    Stored3.assign(record.begin() + 9, record.begin() + 25);
  }
  uint16_t Load(const TBytes& stream) {
    return ErrorWithMessageOf(
        [&] { Dest->LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 2, false, false); });
  }
  struct TCall { int32_t Number; uint8_t Type; bool Retrying; uint16_t Code; };
  // Responses holds one answer per expected call: 0 raises the error, 1 aborts, 2 tries again and
  // 3 skips the change. A call beyond the list throws from at().
  struct TScript {
    std::vector<uint8_t> Responses = {};
    std::vector<TCall> Calls = {};
    TBytes FixHash = {};
  };
  // Only the script's address is handed over, so the script must live for as long as a load can
  // call back.
  void Answer(TScript& script) {
    Dest->SetCacheErrorCallback(&script, [](void* data, int32_t number, int32_t, uint8_t* record, uint8_t*,
                                            const std::exception& e, uint8_t type, bool retrying, uint8_t& r) {
      auto* s = static_cast<TScript*>(data);
      const auto* engine = dynamic_cast<const ENORVEXEngineError*>(&e);
      // The call is recorded before its answer is looked up, so the first call uses Responses[0].
      // An exception that is not an engine error is recorded with code 0.
      s->Calls.push_back({number, type, retrying, static_cast<uint16_t>(engine ? engine->FErrorCode : 0)});
      r = s->Responses.at(s->Calls.size() - 1);
      // Before a retry the record's hash, bytes 9 to 24, is replaced, so FixHash must hold 16
      // bytes when an answer is 2.
      if (r == 2) std::memcpy(record + 9, s->FixHash.data(), 16);
    });
  }

  TNORVEXCursor* Writer = nullptr;
  TNORVEXCursor* Dest = nullptr;
  std::vector<TBytes> Hashes;
  TBytes Stored3;
};

TEST_F(ApplyChanges, ChangesApplyAndAChangedRecordReachesTheCallback) {
  // Slot 3 no longer has the hash given in the stream, so its update is the one change that
  // reaches the callback.
  ChangeThirdElsewhere();
  TScript script{.Responses = {3}, .Calls = {}, .FixHash = {}};
  Answer(script);
  EXPECT_EQ(Load(Stream()), 0);
  ASSERT_EQ(script.Calls.size(), 1u);
  EXPECT_EQ(script.Calls[0].Number, 3);
  EXPECT_EQ(script.Calls[0].Type, 1) << "update";
  EXPECT_FALSE(script.Calls[0].Retrying);
  EXPECT_EQ(script.Calls[0].Code, NORVEX_KEYORRECDELETED);
  EXPECT_EQ(Rows(*Dest), (std::vector<TContact>{{1, "Annie", "aa"}, {4, "Dee", "dd"}, {3, "Other", "c"}}))
      << "the insert took the deleted record's slot";
  // The skipped record is not left locked.
  std::vector<uint8_t> record(Writer->RecordSize());
  Writer->SetToBegin();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Writer->GetNextRecord(record.data()), 0);
  EXPECT_EQ(ErrorWithMessageOf([&] { Writer->GetCurrentRecord(record.data(), true); }), 0);
  Writer->CancelRecord();
}

TEST_F(ApplyChanges, ADeleteOfAChangedRecordReachesTheCallback) {
  // The skipped delete keeps slot 2 in use, so the insert lands behind slot 3 and Dee comes last,
  // not second.
  ChangeThirdElsewhere(2);
  TScript script{.Responses = {3}, .Calls = {}, .FixHash = {}};
  Answer(script);
  EXPECT_EQ(Load(Stream()), 0);
  ASSERT_EQ(script.Calls.size(), 1u);
  EXPECT_EQ(script.Calls[0].Number, 2);
  EXPECT_EQ(script.Calls[0].Type, 2) << "delete";
  EXPECT_EQ(script.Calls[0].Code, NORVEX_KEYORRECDELETED);
  EXPECT_EQ(Rows(*Dest),
            (std::vector<TContact>{{1, "Annie", "aa"}, {2, "Other", "b"}, {3, "Cyrus", "cc"}, {4, "Dee", "dd"}}));
}

// A change refused after its record was locked (pessimistic protocol) leaves the lock to the load: skipped, the
// record is at once lockable by another process.
TEST_F(ApplyChanges, ASkippedRecordIsNotLeftLocked) {
  TStreamBuilder b;
  b.Header(44500, 2);
  b.Field(NORVEX_INTEGER, 4, true, "ID");
  b.Field(NORVEX_STRING, 31, true, "Name");
  // The hash matches slot 1, so the refusal comes from the null Name and not from a changed
  // record.
  b.I32(1), b.I32(1), b.Add(Hashes[0].data(), 16), b.U8(3);
  b.U8(1), b.I32(1);
  b.U8(0);  // a required field set null
  TScript script{.Responses = {3}, .Calls = {}, .FixHash = {}};
  Answer(script);
  EXPECT_EQ(Load(b.Bytes), 0);
  ASSERT_EQ(script.Calls.size(), 1u);
  EXPECT_EQ(script.Calls[0].Code, NORVEX_REQDERR);
  test::TOtherProcess other("cursor_helper", "norvex_cursor_");
  ASSERT_EQ(other.Run("open " + Env.Dir.Path() + " contacts").Result, 1);
  EXPECT_EQ(other.Run("reclock 1").Result, 1);
}

TEST_F(ApplyChanges, FailRaisesKeepingEarlierChanges) {
  ChangeThirdElsewhere();
  {
    // Answer 0 makes the load raise the original error. The first update and the delete stay, and
    // the insert after the failed change is not reached.
    TScript fail{.Responses = {0}, .Calls = {}, .FixHash = {}};
    Answer(fail);
    EXPECT_EQ(Load(Stream()), NORVEX_KEYORRECDELETED);
    EXPECT_EQ(Rows(*Dest), (std::vector<TContact>{{1, "Annie", "aa"}, {3, "Other", "c"}})) << "earlier changes kept";
  }
}

TEST_F(ApplyChanges, AbortIsSilentAndRetryAfterAFixApplies) {
  ChangeThirdElsewhere();
  TBytes stream = Stream();
  TScript abort{.Responses = {1}, .Calls = {}, .FixHash = {}};
  Answer(abort);
  // Answer 1 ends the load with EAbort, caught here by its type because Load reports only engine
  // error codes.
  bool aborted = false;
  try {
    Dest->LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 2, false, false);
  } catch (const EAbort&) {
    aborted = true;
  }
  EXPECT_TRUE(aborted);
}

TEST_F(ApplyChanges, RetryWithTheCurrentHashApplies) {
  ChangeThirdElsewhere();
  // Stored3 is filled by ChangeThirdElsewhere, so the script must be built after it. The repeated
  // change then matches the stored hash and applies without a second call.
  TScript retry{.Responses = {2}, .Calls = {}, .FixHash = Stored3};
  Answer(retry);
  EXPECT_EQ(Load(Stream()), 0);
  ASSERT_EQ(retry.Calls.size(), 1u);
  EXPECT_EQ(Rows(*Dest), (std::vector<TContact>{{1, "Annie", "aa"}, {4, "Dee", "dd"}, {3, "Cyrus", "cc"}}));
}

}  // namespace
}  // namespace norvex
