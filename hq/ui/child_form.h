#pragma once

#include <QWidget>

namespace norvex {

// A form that can be embedded: made with a parent, it is a child that fills its parent's area without a
// border and follows the parent's size; made with none, it is an ordinary top-level window.
class TChildForm : public QWidget {
 public:
  explicit TChildForm(QWidget* parent = nullptr);

  // Whether the form was made as an embedded child.
  bool IsChild() const { return FIsChild; }
  // Whether the form may be left (its owner asks before switching away). This form always answers true.
  virtual bool CanChange() { return true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool FIsChild;
};

}  // namespace norvex
