#pragma once

#include <QPlainTextEdit>

#include "hq/ui/field_data_link.h"

namespace norvex {

// A multi-line text bound to a memo (or text) field of its data source's current record. It enters edit mode
// on the first key that changes the text and writes the text when it loses the focus and whenever the data
// set collects its controls' values. Read-only while the field cannot be modified.
class TDataMemo : public QPlainTextEdit {
 public:
  explicit TDataMemo(QWidget* parent = nullptr);
  ~TDataMemo() override;

  void SetDataSource(TDataSource* source) { FLink.SetDataSource(source); }
  void SetDataField(const std::string& name) { FLink.SetFieldName(name); }
  TField* Field() const { return FLink.Field(); }
  void UpdateRecord() { FLink.UpdateRecord(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowField();
  void WriteField();
  void ApplyState();

  TFieldDataLink FLink;
  bool FShowing = false;  // the text is being set from the field, not typed
};

}  // namespace norvex
