#pragma once

#include <QCheckBox>

#include "hq/ui/field_data_link.h"

namespace norvex {

// A check box bound to a boolean field of its data source's current record: ticked for true, unticked for
// false and for null. A click enters edit mode first; the state goes into the field when the box loses the
// focus and whenever the data set collects its controls' values. Disabled while the field cannot be modified.
class TDataCheckBox : public QCheckBox {
 public:
  explicit TDataCheckBox(QWidget* parent = nullptr);
  ~TDataCheckBox() override;

  void SetDataSource(TDataSource* source) { FLink.SetDataSource(source); }
  void SetDataField(const std::string& name) { FLink.SetFieldName(name); }
  TField* Field() const { return FLink.Field(); }
  void UpdateRecord() { FLink.UpdateRecord(); }

 protected:
  void nextCheckState() override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowField();

  TFieldDataLink FLink;
};

}  // namespace norvex
