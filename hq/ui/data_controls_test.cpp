#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <string>

#include "hq/ui/data_check_box.h"
#include "hq/ui/data_memo.h"
#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TMemDataSet;

std::string BoolForm(bool v) {
  const int16_t word = v ? 1 : 0;
  return std::string(reinterpret_cast<const char*>(&word), 2);
}

void TypeKeys(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, c == '\n' ? Qt::Key_Return : 0, Qt::NoModifier, c == '\n' ? "\r" : QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

void LoseFocus(QWidget* widget) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(widget, &out);
}

TEST(DataCheckBox, ShowsNullUntickedAndWritesItsStateBeforeAPost) {
  TMemDataSet data({{"Code", ftInteger}, {"Active", ftBoolean}});
  data.AddRow({IntForm(1), BoolForm(true)});
  data.AddRow({IntForm(2), ""});
  data.AddRow({IntForm(3), BoolForm(false)});
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  TDataCheckBox box;
  box.SetDataField("Active");
  box.SetDataSource(&source);
  EXPECT_FALSE(box.isEnabled());  // closed
  data.Open();
  struct Case { bool checked; };
  const Case shown[] = {{true}, {false}, {false}};
  for (const Case& c : shown) {
    SCOPED_TRACE(data.FieldByName("Code")->AsString());
    EXPECT_EQ(box.isChecked(), c.checked);
    data.Next();
  }
  data.First();
  data.Next();  // the null row
  box.click();
  EXPECT_EQ(data.State(), dsEdit);
  EXPECT_TRUE(box.isChecked());
  EXPECT_TRUE(data.FieldByName("Active")->IsNull());  // not yet written
  data.Post();
  EXPECT_TRUE(data.FieldByName("Active")->AsBoolean());
  box.click();
  LoseFocus(&box);
  EXPECT_FALSE(data.FieldByName("Active")->IsNull());
  EXPECT_FALSE(data.FieldByName("Active")->AsBoolean());
  data.Cancel();
  EXPECT_TRUE(box.isChecked());
  // A read-only field: a click changes nothing.
  data.FieldByName("Active")->SetReadOnly(true);
  data.Prior();
  EXPECT_FALSE(box.isEnabled());
  box.click();
  EXPECT_TRUE(box.isChecked());
  EXPECT_EQ(data.State(), dsBrowse);
}

TEST(DataMemo, TypedLinesReachTheMemoField) {
  TMemDataSet data({{"Code", ftInteger}, {"Notes", ftMemo}});
  data.AddRow({IntForm(1), "first"});
  data.AddRow({IntForm(2), ""});
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  TDataMemo memo;
  memo.SetDataField("Notes");
  memo.SetDataSource(&source);
  EXPECT_TRUE(memo.isReadOnly());
  data.Open();
  EXPECT_FALSE(memo.isReadOnly());
  EXPECT_EQ(memo.toPlainText(), "first");
  memo.moveCursor(QTextCursor::End);
  TypeKeys(&memo, "\nsecond");
  EXPECT_EQ(data.State(), dsEdit);
  data.Post();
  EXPECT_EQ(data.FieldByName("Notes")->AsString(), "first\nsecond");
  data.Next();
  EXPECT_EQ(memo.toPlainText(), "");
  TypeKeys(&memo, "x");
  LoseFocus(&memo);
  EXPECT_EQ(data.FieldByName("Notes")->AsString(), "x");
  memo.selectAll();
  TypeKeys(&memo, "y");
  EXPECT_EQ(memo.toPlainText(), "y");
  data.Cancel();
  EXPECT_EQ(memo.toPlainText(), "");
}

}  // namespace
}  // namespace norvex
