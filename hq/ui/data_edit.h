#pragma once

#include <QLineEdit>

#include "hq/ui/data_control.h"

namespace norvex {

// A one-line edit bound to a field of its data source's current record. It shows the field's text, puts the
// data set into edit mode on the first key that changes the text, and writes its text to the field when it
// loses the focus and whenever the data set collects its controls' values (before a check or a post).
// While the field cannot be modified it is read-only and looks it (the window colour behind the text).
class TDataEdit : public QLineEdit, public TFieldBinding {
 public:
  explicit TDataEdit(QWidget* parent = nullptr);
  ~TDataEdit() override;

  // Typed and pasted letters become capitals.
  void SetUpperCase(bool value);
  bool UpperCase() const { return FUpperCase; }
  // Typed and pasted text must fit the picture mask (see TPictureMask), which shapes it; an empty mask takes any
  // text. A mask takes the place of the upper-case setting's capitals.
  void SetPictureMask(const QString& mask);
  const QString& PictureMask() const { return FPictureMask; }
  // The longest text accepted; 0 (the default) takes the size of a text field, and no limit otherwise.
  void SetMaxLength(int value);
  // A box its owner has made read-only stays so whatever the field allows (a key the caller gave).
  void SetReadOnlyBox(bool value);
  bool ReadOnlyBox() const { return FReadOnlyBox; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowField();
  void WriteField();
  void ApplyLimits();
  void ReplaceValidator(QValidator* validator);

  bool FUpperCase = false;
  QString FPictureMask;
  int FMaxLength = 0;
  bool FReadOnlyBox = false;
};

}  // namespace norvex
