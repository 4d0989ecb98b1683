#pragma once

#include <QPlainTextEdit>

#include "hq/ui/data_control.h"

namespace norvex {

// A multi-line text bound to a memo (or text) field of its data source's current record. It enters edit mode
// on the first key that changes the text and writes the text when it loses the focus and whenever the data
// set collects its controls' values. Read-only while the field cannot be modified.
class TDataMemo : public QPlainTextEdit, public TFieldBinding {
 public:
  explicit TDataMemo(QWidget* parent = nullptr);
  ~TDataMemo() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowField();
  void WriteField();
  void ApplyState();

  bool FShowing = false;  // the text is being set from the field, not typed
};

}  // namespace norvex
