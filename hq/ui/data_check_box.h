#pragma once

#include <QCheckBox>

#include "hq/ui/data_control.h"

namespace norvex {

// A check box bound to a boolean field of its data source's current record: ticked for true, unticked for
// false and for null. A click enters edit mode first; the state goes into the field when the box loses the
// focus and whenever the data set collects its controls' values. Disabled while the field cannot be modified.
class TDataCheckBox : public QCheckBox, public TFieldBinding {
 public:
  explicit TDataCheckBox(QWidget* parent = nullptr);
  ~TDataCheckBox() override;

 protected:
  void nextCheckState() override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowField();
};

}  // namespace norvex
