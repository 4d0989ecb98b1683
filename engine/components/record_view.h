#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/foundation/base_object.h"

namespace norvex {

// A data set over one record buffer of a cursor, which belongs to the caller and must outlive every use:
// every buffer of the framework is that one buffer, and the old-value state reads the second buffer the
// caller gives. The record stands at position 0 (before it), 1 (on it) or 2 (after it); RecordCount is 1 and
// RecNo the number the caller gives. Field numbers are the cursor's, or the table's physical positions.
//
// Fields are written only in edit, insert and set-key states, and only stored fields: other writes change
// nothing and raise nothing. Posting, deleting, appending and bookmarks do nothing.
class TNORVEXRecordDataSet : public TNORVEXBaseDataSet {
 public:
  explicit TNORVEXRecordDataSet(TComponent* owner) : TNORVEXBaseDataSet(owner) {}
  ~TNORVEXRecordDataSet() override;

  void SetHandle(TNORVEXCursor* cursor, bool usePhysicalFields);
  void SetRecordNumber(int32_t value) { FRecordNumber = value; }
  void SetRecordBuffer(uint8_t* value) { FRecordBuffer = value; }
  void SetOldRecordBuffer(uint8_t* value) { FOldRecordBuffer = value; }
  bool UsePhysicalFields() const override { return FPhysicalFields; }

  int32_t RecordID() const;
  std::string RecordHash() const;

  bool GetActiveRecBuf(TRecordBuffer& buffer) override;
  bool GetFieldData(TField* field, void* buffer) override;
  bool GetFieldData(int32_t fieldNo, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;

 protected:
  virtual void InternalClearFieldDefs() { FieldDefs().Clear(); }

  TRecordBuffer AllocRecordBuffer() override { return FRecordBuffer; }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {}
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override {}
  void InternalSetToRecord(TRecordBuffer buffer) override {}
  void InternalGotoBookmark(const TBookmark& bookmark) override {}
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override {}
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return bfCurrent; }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override {}
  void InternalPost() override {}
  void InternalDelete() override {}
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {}
  int32_t GetRecordCount() override { return 1; }
  int32_t GetRecNo() override { return FRecordNumber; }
  int32_t GetRecordSize() override;
  bool GetCanModify() override { return true; }
  void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) override;

 private:
  bool FPhysicalFields = false;
  int32_t FPosition = 0;
  int32_t FRecordNumber = 0;
  uint8_t* FRecordBuffer = nullptr;
  uint8_t* FOldRecordBuffer = nullptr;
};

// The record view handed to event handlers: one record buffer of a cursor with fields by name. Handlers read
// fields at any time and write them in update mode, straight into the buffer.
class TNORVEXRecordView : public TNORVEXBaseObject {
 public:
  TNORVEXRecordView();
  ~TNORVEXRecordView() override;

  // Shows a record: the cursor, its record number, the buffer, the buffer old values read, and whether field
  // numbers are physical. The first call opens the view, later ones refresh it.
  void Initialize(TNORVEXCursor* cursor, int32_t recordNumber, uint8_t* recordBuffer,
                  uint8_t* oldRecordBuffer, bool usePhysicalFields);
  // Update mode: field writes reach the buffer. Ending it posts when a field was written, cancels otherwise.
  void StartUpdateableTrigger();
  void EndUpdateableTrigger();
  bool Updating() const { return FRecordDataSet->State() == dsEdit; }

  int FieldCount() const { return FRecordDataSet->FieldCount(); }
  TField* Fields(int index) const { return FRecordDataSet->Fields(index); }
  Variant FieldValues(const std::string& names) const { return FRecordDataSet->FieldValues(names); }
  void SetFieldValues(const std::string& names, const Variant& value) {
    FRecordDataSet->SetFieldValues(names, value);
  }
  TField* FieldByName(const std::string& name) const { return FRecordDataSet->FieldByName(name); }
  TField* FindField(const std::string& name) const { return FRecordDataSet->FindField(name); }
  void GetFieldNames(std::vector<std::string>& names) const { FRecordDataSet->GetFieldNames(names); }
  bool Modified() const { return FRecordDataSet->Modified(); }
  int32_t RecNo() const { return FRecordDataSet->RecNo(); }
  int32_t RecordID() const { return FRecordDataSet->RecordID(); }
  std::string RecordHash() const { return FRecordDataSet->RecordHash(); }
  int32_t RecordSize() const;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) {
    return FRecordDataSet->CreateBlobStream(field, mode);
  }
  int32_t GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& data) {
    return FRecordDataSet->GetBlobFieldData(fieldNo, data);
  }
  // The data set behind the view.
  TNORVEXRecordDataSet& RecordDataSet() const { return *FRecordDataSet; }

 private:
  std::unique_ptr<TNORVEXRecordDataSet> FRecordDataSet;
};

}  // namespace norvex
