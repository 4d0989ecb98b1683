/*
 * Builds reply bodies by hand, item by item, wraps them in a raw frame and lets the two unpack
 * functions read them back from a message buffer. Table information comes from a block builder
 * whose announced counts can differ from the items it really writes, which is how the refusals are
 * provoked. The fixture loads each body into one shared message, so a body has to be opened before
 * anything is unpacked from it. Cursor information is written out in its own test, with bookmarks
 * on both sides of the longest length.
 */
#include "engine/cursor/remote_table_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/message_codec.h"

namespace norvex {
namespace {

using test::FrameReference;
using Bytes = std::vector<uint8_t>;

// A table information block written item by item, its counts as a server (or a broken one) would send them.
struct TBlock {
  // The header counts are what the block announces and the sent counts what it contains. The
  // defaults agree, so a case overrides just the members that make it differ.
  uint16_t HeaderFieldCount = 2;
  int32_t FieldsSent = 2;
  uint8_t HeaderIndexCount = 1;
  int32_t IndexesSent = 2;  // positions 0 .. count
  bool Password = true;

  // The items must come in the order UnpackStaticTableInfo reads them. The two leading flags
  // differ, 1 and 0, so that reading them the wrong way round would show.
  Bytes Body() const {
    Bytes body;
    FrameReference::AppendValue<uint8_t>(body, 1);
    FrameReference::AppendValue<uint8_t>(body, 0);
    TNORVEXDataHeader data;
    data.FieldCount = HeaderFieldCount;
    data.RecordLength = 64;
    Bytes page(512, 0);
    WriteDataHeader(page.data(), data);
    FrameReference::AppendItem(body, page.data(), 512);
    if (Password) FrameReference::AppendText(body, "secret");
    Bytes record(768, 0);
    for (int32_t i = 1; i <= FieldsSent; ++i) {
      TNORVEXFieldDefinition field;
      field.FieldNum = static_cast<uint16_t>(i);
      field.FieldName = "F" + std::to_string(i);
      field.FieldOrigin = "T.F" + std::to_string(i);
      WriteWireFieldDefinition(record.data(), field);
      FrameReference::AppendItem(body, record.data(), 768);
    }
    TNORVEXIndexHeader index;
    index.IndexCount = HeaderIndexCount;
    // The page still holds the data header, which must not shine through in the index header.
    std::fill(page.begin(), page.end(), 0);
    WriteIndexHeader(page.data(), index);
    FrameReference::AppendItem(body, page.data(), 512);
    // Runs one past the positions sent: with IndexesSent = 2 it writes I0, I1 and then Text.
    for (int32_t i = 0; i <= IndexesSent; ++i) {  // the last one is position 31
      TNORVEXIndexDefinition definition;
      definition.IndexName = i == IndexesSent ? "Text" : "I" + std::to_string(i);
      WriteDiskIndexDefinition(record.data(), definition);
      FrameReference::AppendItem(body, record.data(), 768);
    }
    const Bytes blob(512, 7);
    FrameReference::AppendItem(body, blob.data(), 512);
    return body;
  }
};

class RemoteTableInfo : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE can only be used in such a function. Grow has to come before
  // the copy, to make room for the frame.
  void Open(const Bytes& body) {
    const Bytes bytes = FrameReference::RawFrame(NORVEX_DEFAULT_SIGNATURE_DIGEST, 0, body, 0);
    Message.Grow(static_cast<int64_t>(bytes.size()));
    std::memcpy(Message.Data(), bytes.data(), bytes.size());
    ASSERT_TRUE(Message.BeginUnpack({}));
  }
  // Gives the error code the block raises, or 0 when it is read to its end, so one table of cases
  // can hold refused and accepted blocks.
  uint16_t Failure(const TBlock& block, int64_t version = 44500) {
    Open(block.Body());
    try {
      TNORVEXStaticTableInfo info;
      UnpackStaticTableInfo(Engine, Message, version, info);
    } catch (const ENORVEXEngineError& e) {
      return e.FErrorCode;
    }
    return 0;
  }

  // Declared before Message, which is constructed with a reference to it and is destroyed first.
  TNORVEXEngineManager Engine;
  TNORVEXMessageBuffer Message{Engine};
};

TEST_F(RemoteTableInfo, ReadsEveryItemOfTheBlock) {
  Open(TBlock{}.Body());
  TNORVEXStaticTableInfo info;
  UnpackStaticTableInfo(Engine, Message, 44500, info);
  EXPECT_TRUE(info.ReadOnly);
  EXPECT_FALSE(info.MarkedReadOnly);
  EXPECT_EQ(info.Password, "secret");
  // An ASSERT, since the lines below index into the vector; the same goes for Indexes.
  ASSERT_EQ(info.Fields.size(), 2u);
  EXPECT_EQ(info.Fields[1].FieldName, "F2");
  EXPECT_EQ(info.Fields[1].FieldOrigin, "T.F2");
  ASSERT_EQ(info.Indexes.size(), 2u);
  EXPECT_EQ(info.Indexes[1].IndexName, "I1");
  EXPECT_EQ(info.TextIndex.IndexName, "Text");
  EXPECT_EQ(info.BlobHeader[0], 7);
  // Nothing left over shows that the reader took every item, the blob header being the last.
  EXPECT_EQ(Message.RemainingSize(), 0);
}

TEST_F(RemoteTableInfo, CountsBeyondTheLimitsOrTheItemsAreRefused) {
  struct Case {
    const char* name;
    TBlock block;
    int64_t version;
    uint16_t expected;
  };
  // The blocks with 1025 fields sent and with 31 secondary indexes are complete, so the limit
  // alone refuses them. With 1024 fields announced and 2 sent, the size check fails before any
  // definition is read. With an index missing, the reader takes I0, I1 and Text as positions 0 to
  // 2 and then meets the 512-byte blob header where the text index should be. The password sent
  // under version 41500 stays unread and turns up where a 768-byte field definition is due.
  const Case cases[] = {
      {"a server before passwords", TBlock{.Password = false}, 41500, 0},
      {"1024 fields announced, 2 sent", TBlock{.HeaderFieldCount = 1024}, 44500, NORVEX_UNCOMPRESS},
      {"1024 fields", TBlock{.HeaderFieldCount = 1024, .FieldsSent = 1024}, 44500, 0},
      {"1025 fields sent", TBlock{.HeaderFieldCount = 1025, .FieldsSent = 1025}, 44500, NORVEX_UNCOMPRESS},
      {"1025 fields", TBlock{.HeaderFieldCount = 1025, .FieldsSent = 0}, 44500, NORVEX_UNCOMPRESS},
      {"65535 fields", TBlock{.HeaderFieldCount = 65535, .FieldsSent = 0}, 44500, NORVEX_UNCOMPRESS},
      {"31 secondary indexes", TBlock{.HeaderIndexCount = 31, .IndexesSent = 32}, 44500, NORVEX_UNCOMPRESS},
      {"255 secondary indexes", TBlock{.HeaderIndexCount = 255}, 44500, NORVEX_UNCOMPRESS},
      {"an index missing", TBlock{.HeaderIndexCount = 2}, 44500, NORVEX_UNCOMPRESS},
      {"a password a server before 4.16 never sends", TBlock{}, 41500, NORVEX_UNCOMPRESS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Failure(k.block, k.version), k.expected);
  }
}

TEST_F(RemoteTableInfo, CursorInformationTakesBookmarksUpToTheLongestKey) {
  // No bookmark, a short one, the longest accepted and one byte more.
  for (size_t width : {size_t{0}, size_t{4}, size_t{4110}, size_t{4111}}) {
    SCOPED_TRACE(width);
    Bytes body;
    // All different, so that two values read in the wrong order would fail the comparisons below.
    for (int32_t v : {3, 7, 10, 12, 99}) FrameReference::AppendValue<int32_t>(body, v);
    FrameReference::AppendValue<double>(body, 45000.25);
    FrameReference::AppendValue<int32_t>(body, 11);
    // Filled with a nonzero byte, to tell the bytes received from the zeros the reader puts in the
    // vector beforehand.
    const Bytes bookmark(width, 0x42);
    FrameReference::AppendItem(body, bookmark.data(), static_cast<int32_t>(width));
    FrameReference::AppendValue<uint8_t>(body, 0);
    FrameReference::AppendValue<uint8_t>(body, 1);
    Open(body);
    TNORVEXCursorInfo info;
    // The rest of this body is well formed, so only the bookmark's width can cause the exception.
    if (width > 4110) {
      EXPECT_THROW(UnpackCursorInfo(Message, info), ENORVEXEngineError);
      continue;
    }
    UnpackCursorInfo(Message, info);
    EXPECT_EQ(info.RecordNumber, 3);
    EXPECT_EQ(info.PhysicalRecordNumber, 7);
    EXPECT_EQ(info.RecordCount, 10);
    EXPECT_EQ(info.PhysicalRecordsUsed, 12);
    EXPECT_EQ(info.LastAutoIncID, 99);
    EXPECT_EQ(info.LastUpdated, 45000.25);
    EXPECT_EQ(info.TotalRecordCount, 11);
    EXPECT_EQ(info.Bookmark, bookmark);
    EXPECT_FALSE(info.BOF);
    EXPECT_TRUE(info.EOF_);
  }
}

}  // namespace
}  // namespace norvex
