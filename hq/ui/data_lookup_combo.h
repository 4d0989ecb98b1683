#pragma once

#include <QComboBox>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hq/ui/field_data_link.h"

namespace norvex {

// A drop-down list bound to a field of its data source's current record, offering the records of a list data
// set: each entry shows the list's shown field and stands for its stored field, whose value goes into the
// bound field. The list is read whole when its data set opens or changes (lists of stores, staff and the
// like), while it browses: a record of the list being edited is left alone. A field value that no entry stands for (and null) shows no entry.
//
// The user's choice enters edit mode first and is written when the box loses the focus and whenever the data
// set collects its controls' values. Typed text that matches no entry is offered to OnNotInList when the box
// loses the focus: true (the handler added the record to the list data set) chooses the matching entry then;
// false, or no match after all, shows the field's value again.
class TDataLookupCombo : public QComboBox {
 public:
  explicit TDataLookupCombo(QWidget* parent = nullptr);
  ~TDataLookupCombo() override;

  void SetDataSource(TDataSource* source) { FLink.SetDataSource(source); }
  void SetDataField(const std::string& name) { FLink.SetFieldName(name); }
  TField* Field() const { return FLink.Field(); }
  // The list data set and its stored (key) and shown fields.
  void SetListSource(TDataSource* source);
  void SetKeyField(const std::string& name);
  void SetListField(const std::string& name);
  void UpdateRecord() { FLink.UpdateRecord(); }
  const std::string& DataField() const { return FLink.FieldName(); }
  // Shows the entry that stands for the key (none when no entry does), leaving the bound field alone.
  void ShowKey(const std::string& key);

  std::function<bool(const QString& text)> OnNotInList;

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  class TListLink;
  void ReadList();
  void ShowField();
  void Choose(int index);
  void WriteField();
  int IndexOfText(const QString& text) const;

  TFieldDataLink FLink;
  std::unique_ptr<TListLink> FListLink;
  std::string FKeyField;
  std::string FListField;
  std::vector<std::string> FKeys;  // by entry
  bool FShowing = false;
};

}  // namespace norvex
