/*
 * Runs the check box, the memo and the lookup combo against in-memory data sets and checks when a
 * user's change reaches the field. A change puts the data set into edit mode and waits in the
 * control; losing the focus or a Post carries it into the field, and Cancel brings back the stored
 * value. Keys and focus loss are sent as events straight to the widget, so no window has to be
 * shown or active.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <string>

#include "hq/ui/data_check_box.h"
#include "hq/ui/data_lookup_combo.h"
#include "hq/ui/data_memo.h"
#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TextForm;
using testing::TMemDataSet;

// Gives the raw two-byte word a boolean has in a test row. A null is written as an empty string
// instead.
std::string BoolForm(bool v) {
  const int16_t word = v ? 1 : 0;
  return std::string(reinterpret_cast<const char*>(&word), 2);
}

// Sends a newline as the Return key with a carriage return as its text; other characters carry
// only their text, with key code 0.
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
  // One case per row, in row order: true, null, false.
  const Case shown[] = {{true}, {false}, {false}};
  for (const Case& c : shown) {
    SCOPED_TRACE(data.FieldByName("Code")->AsString());
    EXPECT_EQ(box.isChecked(), c.checked);
    data.Next();
  }
  // The loop has run to the end of the data, so the walk to the null row starts again from the
  // first.
  data.First();
  data.Next();  // the null row
  box.click();
  EXPECT_EQ(data.State(), dsEdit);
  EXPECT_TRUE(box.isChecked());
  EXPECT_TRUE(data.FieldByName("Active")->IsNull());  // not yet written
  // The box has not lost the focus, so it is the Post that collects the tick.
  data.Post();
  EXPECT_TRUE(data.FieldByName("Active")->AsBoolean());
  box.click();
  // Unticking stores false, which is not the same as the null the row began with.
  LoseFocus(&box);
  EXPECT_FALSE(data.FieldByName("Active")->IsNull());
  EXPECT_FALSE(data.FieldByName("Active")->AsBoolean());
  // Cancel drops the unposted false, and the box shows the posted true again.
  data.Cancel();
  EXPECT_TRUE(box.isChecked());
  // A read-only field: a click changes nothing.
  data.FieldByName("Active")->SetReadOnly(true);
  // Moving to another record makes the box ask again whether the field can be modified. Row 1
  // holds true, so the box stays ticked through the click.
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
  // The caret goes to the end first, so the typed line follows the text already there.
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
  // Neither the x already written to the field nor the y still in the memo was posted, so both go
  // and the row's empty text returns.
  data.Cancel();
  EXPECT_EQ(memo.toPlainText(), "");
}

// Stores whose manager is a staff member chosen by name.
struct TStoresAndStaff {
  TStoresAndStaff()
      : Stores({{"Code", ftInteger}, {"Manager", ftInteger}}),
        Staff({{"Staff ID", ftInteger}, {"Name", ftString, 20}}),
        StoreSource(nullptr),
        StaffSource(nullptr) {
    Stores.AddRow({IntForm(1), IntForm(11)});
    Stores.AddRow({IntForm(2), ""});
    // No staff member has the number 99, so this store's value has no entry in the list.
    Stores.AddRow({IntForm(3), IntForm(99)});
    Staff.AddRow({IntForm(10), TextForm("Ann", 20)});
    Staff.AddRow({IntForm(11), TextForm("Bob", 20)});
    StoreSource.SetDataSet(&Stores);
    StaffSource.SetDataSet(&Staff);
    Combo.SetDataField("Manager");
    Combo.SetKeyField("Staff ID");
    Combo.SetListField("Name");
    Combo.SetListSource(&StaffSource);
    Combo.SetDataSource(&StoreSource);
    Staff.Open();
    Stores.Open();
  }
  // The order of declaration matters: the combo is destroyed first, then the sources, then the
  // data sets, so a link does not outlive what it is bound to.
  TMemDataSet Stores, Staff;
  TDataSource StoreSource, StaffSource;
  TDataLookupCombo Combo;
};

TEST(DataLookupCombo, ShowsTheListEntryOfTheStoredValue) {
  TStoresAndStaff data;
  ASSERT_EQ(data.Combo.count(), 2);
  struct Case { const char* code; int index; };
  const Case cases[] = {{"1", 1}, {"2", -1}, {"3", -1}};  // Bob, null, a value not in the list
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(data.Stores.FieldByName("Code")->AsString(), c.code);
    EXPECT_EQ(data.Combo.currentIndex(), c.index);
    data.Stores.Next();
  }
  // The list data set stays where it was while the box reads it.
  EXPECT_EQ(data.Staff.FieldByName("Name")->AsString(), "Ann");
}

TEST(DataLookupCombo, ReadingTheListNeverEndsAnEditOfTheList) {
  TStoresAndStaff data;
  data.Staff.Edit();
  data.Staff.FieldByName("Name")->SetAsString("Half typed");
  // Setting the same name again is enough to make the combo read its list, here while the staff
  // row is being edited.
  data.Combo.SetListField("Name");  // the list is read again
  EXPECT_EQ(data.Staff.State(), dsEdit);
  EXPECT_EQ(data.Staff.FieldByName("Name")->AsString(), "Half typed");
  EXPECT_EQ(data.Combo.count(), 2);
  data.Staff.Cancel();
  EXPECT_EQ(data.Combo.itemText(0), "Ann");
}

TEST(DataLookupCombo, AChoiceStoresTheKeyAndTypedTextNotInTheListGoesToTheHook) {
  TStoresAndStaff data;
  data.Stores.Next();  // no manager
  // Emits the signal a user's choice would. Entry 0 is Ann, whose key 10 reaches the field only
  // with the Post.
  emit data.Combo.activated(0);
  EXPECT_EQ(data.Stores.State(), dsEdit);
  EXPECT_TRUE(data.Stores.FieldByName("Manager")->IsNull());
  data.Stores.Post();
  EXPECT_EQ(data.Stores.FieldByName("Manager")->AsString(), "10");

  data.Combo.setEditable(true);
  std::vector<std::string> offered;
  bool add = false;
  // The hook's answer decides what becomes of the text: false brings back the field's value, true
  // has the combo choose the entry just added. The row is added and the data set refreshed before
  // returning, so the combo can find it.
  data.Combo.OnNotInList = [&](const QString& text) {
    offered.push_back(text.toStdString());
    if (add) {
      data.Staff.AddRow({IntForm(12), TextForm(text.toStdString(), 20)});
      data.Staff.Refresh();
    }
    return add;
  };
  data.Combo.lineEdit()->setText("Cleo");
  LoseFocus(&data.Combo);
  EXPECT_EQ(data.Combo.currentIndex(), 0);  // refused: the field's value again
  // A refused text does not even start an edit of the store.
  EXPECT_EQ(data.Stores.State(), dsBrowse);
  add = true;
  data.Combo.lineEdit()->setText("cleo");
  LoseFocus(&data.Combo);
  // The hook gets the text as it was typed, in its own case.
  EXPECT_EQ(offered, (std::vector<std::string>{"Cleo", "cleo"}));
  EXPECT_EQ(data.Combo.currentText(), "cleo");
  data.Stores.Post();
  EXPECT_EQ(data.Stores.FieldByName("Manager")->AsString(), "12");
  // Typing an entry's name in any case chooses it without the hook.
  data.Combo.lineEdit()->setText("BOB");
  LoseFocus(&data.Combo);
  data.Stores.Post();
  // BOB matches Bob and stores his key 11, and the hook's count stays at two.
  EXPECT_EQ(data.Stores.FieldByName("Manager")->AsString(), "11");
  EXPECT_EQ(offered.size(), 2u);
}

}  // namespace
}  // namespace norvex
