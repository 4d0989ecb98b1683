#pragma once

#include <cstdint>

#include "platform/base/streams.h"
#include "platform/dataset/field.h"

namespace norvex {

class TNORVEXBaseDataSet;

// A stream over the BLOB of a field in the active record buffer of an engine data set, with a position of
// its own. A write mode needs an editing data set. A BLOB that the stream changed stays open with its record
// until the record is posted or cancelled; an unchanged one is freed when the stream goes. Without an active
// record buffer the stream is unopened: it reads 0 bytes and writes nothing. Seek is not bounded: the
// cursor refuses a negative offset or an end past 2^31 - 1 when the stream reads or writes there.
class TNORVEXBlobStream : public TStream {
 public:
  TNORVEXBlobStream(TBlobField* field, TBlobStreamMode mode);
  ~TNORVEXBlobStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return GetBlobSize(); }
  void SetSize(int64_t size) override;
  void Truncate();
  int32_t GetBlobSize() const;

 private:
  TBlobField* FField;
  TNORVEXBaseDataSet* FDataSet;
  uint8_t* FBuffer = nullptr;
  int32_t FFieldNo;
  bool FPhysical = false;  // the field number is a physical position of the table
  bool FOpened = false;
  bool FModified = false;
  int32_t FPosition = 0;
};

}  // namespace norvex
