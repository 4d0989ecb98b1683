/*
 * Checks the BLOB streams of a table's Data field: what the stream modes allow, how position and
 * size move, and what remains after post, cancel and delete. The fixture opens a table for each
 * test and offers helpers to append a record, read the field back and count the open BLOB buffers.
 * Many streams sit in inner scopes because their destructors set the field's modified state and
 * free unchanged BLOBs, which the checks after the scope rely on.
 */
#include "engine/components/blob_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"

namespace norvex {
namespace {

using test::MessageOf;

class BlobStreamTest : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override {
    CreateTable("items");
    Table = NewTable("items");
    Table->Open();
    Data = static_cast<TBlobField*>(Table->FieldByName("Data"));
  }
  void TearDown() override { Table.reset(); }

  void AppendWith(const std::string& bytes) {
    Table->Append();
    Table->FieldByName("Qty")->SetAsInteger(++FQty);
    Data->SetAsBytes(bytes);
    Table->Post();
  }
  std::string ReadAll(TBlobStreamMode mode = bmRead) {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(Data, mode);
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
  }

  // BLOB buffers the cursor holds open now.
  int OpenBlobs() const {
    int count = 0;
    int32_t number = 0;
    TNORVEXHandleObject* object = nullptr;
    while (Table->Handle()->BlobBuffers().NextObject(number, object)) ++count;
    return count;
  }

  std::unique_ptr<TNORVEXTable> Table;
  TBlobField* Data = nullptr;
  int FQty = 0;
};

TEST_F(BlobStreamTest, WriteModeEmptiesAndThreeBytesMakeAThreeByteBlob) {
  AppendWith("a longer value");
  Table->Edit();
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(Data, bmWrite);
    // bmWrite has already cut the old 14 bytes away, so no tail of them can follow the three new
    // ones.
    EXPECT_EQ(stream->Size(), 0);
    EXPECT_EQ(stream->Write("xyz", 3), 3);
  }
  EXPECT_TRUE(Data->Modified());
  EXPECT_TRUE(Table->Modified());
  Table->Post();
  EXPECT_FALSE(Data->Modified());
  EXPECT_EQ(ReadAll(), "xyz");
}

TEST_F(BlobStreamTest, ReadingSeekingAndSizes) {
  AppendWith("0123456789");
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(Data, bmRead);
    char buffer[16] = {};
    stream->Seek(6, soBeginning);
    // From offset 6 of 10 bytes just 4 are left, although 16 are asked for; the next read starts
    // at the end and gives 0.
    EXPECT_EQ(stream->Read(buffer, 16), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(stream->Read(buffer, 16), 0);
    EXPECT_EQ(stream->Seek(-3, soEnd), 7);
    EXPECT_EQ(stream->Seek(1, soCurrent), 8);
    // Reading leaves the field unmodified and the BLOB closed.
  }
  EXPECT_FALSE(Data->Modified());
  EXPECT_EQ(MessageOf([&] { Table->CreateBlobStream(Data, bmReadWrite); }), "Dataset is not in edit or insert mode");

  Table->Edit();
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(Data, bmReadWrite);
    // Offset 12 lies past the 10 bytes: the write leaves zeros at 10 and 11 and ends at 14.
    stream->Seek(12, soBeginning);
    stream->Write("AB", 2);
    EXPECT_EQ(stream->Size(), 14);
  }
  // Read before the post: the modified field's BLOB is still open, so the new stream sees the
  // edit. The explicit length is needed because the literal holds zero bytes.
  EXPECT_EQ(ReadAll(), std::string("0123456789\0\0AB", 14));
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(Data, bmReadWrite);
    stream->SetSize(16);
    EXPECT_EQ(stream->Size(), 16);
    stream->SetSize(4);
    EXPECT_EQ(stream->Size(), 4);
    stream->Seek(2, soBeginning);
    static_cast<TNORVEXBlobStream*>(stream.get())->Truncate();
    EXPECT_EQ(stream->Size(), 2);
  }
  Table->Post();
  EXPECT_EQ(ReadAll(), "01");

  Data->SetReadOnly(true);
  Table->Edit();
  EXPECT_EQ(MessageOf([&] { Table->CreateBlobStream(Data, bmWrite); }), "Field 'Data' cannot be modified");
  Table->Cancel();
  EXPECT_EQ(MessageOf([&] { Table->CreateBlobStream(Table->FieldByName("Qty"), bmRead); }),
            "Invalid class typecast");
}

TEST_F(BlobStreamTest, WithoutACurrentRecordTheStreamReadsAndWritesNothing) {
  // The table is empty, so the constructor returns before it checks the mode: bmWrite raises no
  // error although the table is not being edited.
  std::unique_ptr<TStream> stream = Table->CreateBlobStream(Data, bmWrite);
  char buffer[4];
  EXPECT_EQ(stream->Read(buffer, 4), 0);
  EXPECT_EQ(stream->Write("abc", 3), 0);
  EXPECT_EQ(stream->Size(), 0);
}

TEST_F(BlobStreamTest, AHundredKilobytesFromAMemoryStreamComeBackByteForByte) {
  std::string bytes(100 * 1024, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  TMemoryStream source;
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  Table->Append();
  Table->FieldByName("Qty")->SetAsInteger(1);
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(Data, bmWrite);
    // Writing left the source at its end, and the copy has to start from its first byte.
    source.SetPosition(0);
    stream->CopyFrom(source, static_cast<int64_t>(bytes.size()));
  }
  Table->Post();
  // Reopening makes the bytes come from the table and not from a buffer left open by the edit. The
  // field is looked up again afterwards.
  Table->Close();
  Table->Open();
  Data = static_cast<TBlobField*>(Table->FieldByName("Data"));
  TMemoryStream dest;
  {
    std::unique_ptr<TStream> stream = Table->CreateBlobStream(Data, bmRead);
    dest.CopyFrom(*stream, stream->Size());
  }
  ASSERT_EQ(dest.Bytes().size(), bytes.size());
  // Counts the matching prefix, so a failure names the offset of the first difference.
  size_t same = 0;
  while (same < bytes.size() && dest.Bytes()[same] == static_cast<uint8_t>(bytes[same])) ++same;
  EXPECT_EQ(same, bytes.size());
  std::vector<uint8_t> whole;
  EXPECT_EQ(Table->GetBlobFieldData(Data->FieldNo(), whole), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(whole, dest.Bytes());
}

TEST_F(BlobStreamTest, ACancelKeepsTheOldBytesAndPostsLeaveNoBufferOpen) {
  AppendWith("old bytes");
  Table->Edit();
  Data->SetAsBytes("new bytes that are longer");
  Table->Cancel();
  EXPECT_EQ(ReadAll(), "old bytes");
  EXPECT_EQ(OpenBlobs(), 0);

  // If each post left a buffer open, 300 rounds would leave 300 behind.
  for (int i = 0; i < 300; ++i) {
    Table->Edit();
    Data->SetAsBytes("value " + std::to_string(i));
    Table->Post();
  }
  EXPECT_EQ(OpenBlobs(), 0);
  EXPECT_EQ(ReadAll(), "value 299");
  AppendWith("appended");
  EXPECT_EQ(OpenBlobs(), 0);
  Table->Delete();
  EXPECT_EQ(OpenBlobs(), 0);
}

}  // namespace
}  // namespace norvex
