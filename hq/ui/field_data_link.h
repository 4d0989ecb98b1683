#pragma once

#include <functional>
#include <string>

#include "platform/dataset/data_link.h"

namespace norvex {

// Binds one control to one field of its data source's current record. The field is looked up by name each
// time the link becomes active or the data set's layout changes, and is null while the link is inactive or
// the data set has no such field.
//
// The control shows the field in OnDataChange and keeps what the user types to itself, calling Modified()
// after each change. Its value goes into the record through OnUpdateData, which runs only while the control
// holds a change: when the control calls UpdateRecord() (it loses the focus) and when the data set asks its
// controls for the values they still hold (TDataSet::UpdateRecord, run before every check and post). So a
// post never loses a change typed into a control that still has the focus.
class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name);
  TField* Field() const { return FField; }

  // Whether the control may change the field: the link active, the field present and writable, and the data
  // set modifiable.
  bool CanModify() const;
  // Puts the data set into edit mode ahead of a change the control is about to make; false (nothing changed)
  // when the field cannot be modified. Call it before touching the control's value: entering edit mode may
  // show the record again.
  bool Edit();
  // The control's value differs from the field's since the field was last shown.
  void Modified() { FModified = true; }
  bool IsModified() const { return FModified; }
  // Writes the control's pending change into the record (OnUpdateData), if there is one.
  void UpdateRecord() { UpdateData(); }
  // Drops the control's pending change and shows the field again.
  void Reset();

  std::function<void()> OnDataChange;    // show the field (or blank, with no field)
  std::function<void()> OnUpdateData;    // write the control's value into Field()
  std::function<void()> OnActiveChange;  // the link became active or inactive
  std::function<void()> OnEditingChange; // the data set entered or left an edit state

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;
  void EditingChanged() override;

 private:
  void UpdateField();
  void ShowField();

  std::string FFieldName;
  TField* FField = nullptr;
  bool FModified = false;
};

}  // namespace norvex
