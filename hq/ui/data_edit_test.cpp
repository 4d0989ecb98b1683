/*
 * Types into a TDataEdit bound to an in-memory data set and follows the text from the key press to
 * the field. The first key that changes the text starts an edit, the text stays in the control
 * until the focus leaves or a Post collects it, and a refused value is replaced by the field's
 * own. Length limits, capitals, the picture mask and the read-only state are checked by what
 * typing leaves in the control.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <memory>
#include <string>
#include <vector>

#include "hq/ui/data_edit.h"
#include "platform/dataset/dataset_test_support.h"
#include "platform/qt/slot_guard.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TextForm;
using testing::TMemDataSet;

struct TStores {
  // Name is five characters wide, and that size is what limits the edit when no other length is
  // set.
  TStores() : Data({{"Code", ftInteger}, {"Name", ftString, 5}}), Source(nullptr) {
    Data.AddRow({IntForm(1), TextForm("Ann", 5)});
    Data.AddRow({IntForm(2), TextForm("Bob", 5)});
    Source.SetDataSet(&Data);
  }
  // Declared before the source, so the source is destroyed first and does not outlive its data
  // set.
  TMemDataSet Data;
  TDataSource Source;
};

// The events carry only the character, with key code 0. Keys without a text, such as End or
// Delete, go through PressKey.
void TypeKeys(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

void PressKey(QWidget* widget, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

void LoseFocus(QWidget* widget) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(widget, &out);
}

// The edit stays bound to the source inside stores, so a caller declares it after stores and it is
// destroyed first.
std::unique_ptr<TDataEdit> BoundEdit(TStores& stores, const std::string& field) {
  auto edit = std::make_unique<TDataEdit>();
  edit->SetDataField(field);
  edit->SetDataSource(&stores.Source);
  return edit;
}

TEST(DataEdit, TypingEditsTheRecordAndAPostKeepsIt) {
  TStores stores;
  auto edit = BoundEdit(stores, "Name");
  stores.Data.Open();
  EXPECT_EQ(edit->text(), "Ann");
  EXPECT_EQ(stores.Data.State(), dsBrowse);
  // Keys that move the caret change nothing; the first that changes the text enters edit mode.
  PressKey(edit.get(), Qt::Key_End);
  EXPECT_EQ(stores.Data.State(), dsBrowse);
  // Backspace turns Ann into An, and the typed letter then makes it Ana.
  PressKey(edit.get(), Qt::Key_Backspace);
  EXPECT_EQ(stores.Data.State(), dsEdit);
  TypeKeys(edit.get(), "a");
  EXPECT_EQ(edit->text(), "Ana");
  // The edit still has the change when the post comes: the post collects it.
  stores.Data.Post();
  EXPECT_EQ(stores.Data.FieldByName("Name")->AsString(), "Ana");
  stores.Data.Next();
  EXPECT_EQ(edit->text(), "Bob");
}

TEST(DataEdit, LosingTheFocusWritesTheText) {
  TStores stores;
  auto edit = BoundEdit(stores, "Name");
  stores.Data.Open();
  PressKey(edit.get(), Qt::Key_End);
  TypeKeys(edit.get(), "x");
  // The typed x is so far only in the edit.
  EXPECT_EQ(stores.Data.FieldByName("Name")->AsString(), "Ann");
  LoseFocus(edit.get());
  EXPECT_EQ(stores.Data.FieldByName("Name")->AsString(), "Annx");
  // Leaving the edit writes the field but does not post the record.
  EXPECT_EQ(stores.Data.State(), dsEdit);
  // Emptied, the field becomes null.
  edit->selectAll();
  PressKey(edit.get(), Qt::Key_Delete);
  LoseFocus(edit.get());
  EXPECT_TRUE(stores.Data.FieldByName("Name")->IsNull());
}

TEST(DataEdit, UpperCaseAndTheFieldsSizeLimitWhatIsTyped) {
  TStores stores;
  auto edit = BoundEdit(stores, "Name");
  edit->SetUpperCase(true);
  stores.Data.Open();
  EXPECT_EQ(edit->maxLength(), 5);
  edit->selectAll();
  TypeKeys(edit.get(), "crème bag");
  // The selection typed over survives the data set entering edit mode; the size cuts the rest.
  EXPECT_EQ(edit->text(), QString::fromUtf8("CRÈME"));
  stores.Data.Post();
  EXPECT_EQ(stores.Data.FieldByName("Name")->AsString(), "CRÈME");
  // A length set by the owner goes before the field's size of 5.
  edit->SetMaxLength(3);
  EXPECT_EQ(edit->maxLength(), 3);
  // A number field has no length of its own.
  auto code = BoundEdit(stores, "Code");
  // With neither a set length nor a text field's size, the limit falls back to 32767.
  EXPECT_EQ(code->maxLength(), 32767);
}

TEST(DataEdit, AFieldThatCannotChangeMakesTheEditReadOnly) {
  TStores stores;
  auto edit = BoundEdit(stores, "Name");
  EXPECT_TRUE(edit->isReadOnly());  // closed
  stores.Data.Open();
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_EQ(edit->palette().color(QPalette::Base), QPalette().color(QPalette::Base));
  stores.Data.FieldByName("Name")->SetReadOnly(true);
  // The move to the next record shows the field again, and with that the edit takes up the new
  // read-only state.
  stores.Data.Next();
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_EQ(edit->palette().color(QPalette::Base), QPalette().color(QPalette::Window));
  TypeKeys(edit.get(), "z");
  PressKey(edit.get(), Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "Bob");
  // Keys on a field that cannot change do not start an edit either.
  EXPECT_EQ(stores.Data.State(), dsBrowse);
}

TEST(DataEdit, AValueTheFieldRefusesIsReportedAndTheFieldShownAgain) {
  TStores stores;
  auto edit = BoundEdit(stores, "Code");
  stores.Data.Open();
  std::vector<std::string> reported;
  // The handler is shared by the whole program and this one refers to a local vector, so the
  // previous one is kept and put back below.
  TSlotExceptionHandler previous =
      SetSlotExceptionHandler([&](const std::exception& error) { reported.push_back(error.what()); });
  edit->selectAll();
  // The edit takes letters for a number field, as it has no validator here. The refusal comes when
  // leaving the edit writes the text: the link is reset, which shows 1 again, and the error goes
  // to the handler.
  TypeKeys(edit.get(), "abc");
  LoseFocus(edit.get());
  SetSlotExceptionHandler(previous);
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_EQ(edit->text(), "1");
  EXPECT_EQ(stores.Data.FieldByName("Code")->AsString(), "1");
}

TEST(DataEdit, APictureMaskShapesTypingAndPasting) {
  testing::TMemDataSet data({{"Description", ftString, 20}});
  data.AddRow({testing::TextForm("", 20)});
  TDataSource source(nullptr);
  source.SetDataSet(&data);
  TDataEdit edit;
  edit.SetDataField("Description");
  edit.SetDataSource(&source);
  edit.SetPictureMask(QStringLiteral("*[{&,#,;#,;&}[*?]*[{#, ,.,;,,;;,:,;[,;],(,)}]]"));
  data.Open();

  // The small letters that begin a word come out as capitals, so the mask changes the input as
  // well as checking it.
  TypeKeys(&edit, QStringLiteral("a la carte"));
  EXPECT_EQ(edit.text().toStdString(), "A La Carte");

  edit.clear();
  // The dash is refused where it is typed; the rest goes on.
  TypeKeys(&edit, QStringLiteral("side-"));
  EXPECT_EQ(edit.text().toStdString(), "Side");
  TypeKeys(&edit, QStringLiteral(" dish"));
  EXPECT_EQ(edit.text().toStdString(), "Side Dish");

  // Typing in the middle is checked against the whole text.
  edit.setText(QStringLiteral("Ab"));
  // With the caret at the start, the dash would make the text -Ab, which the mask refuses, so Ab
  // stays as it was.
  edit.setCursorPosition(0);
  TypeKeys(&edit, QStringLiteral("-"));
  EXPECT_EQ(edit.text().toStdString(), "Ab");

  edit.clear();
  // The whole string meets the mask at once: x becomes a capital, and the brackets and the digit
  // pass.
  edit.insert(QStringLiteral("x(2)"));  // as a paste inserts
  EXPECT_EQ(edit.text().toStdString(), "X(2)");

  // No mask: any text again.
  edit.SetPictureMask(QString());
  edit.clear();
  TypeKeys(&edit, QStringLiteral("side-dish"));
  EXPECT_EQ(edit.text().toStdString(), "side-dish");
}

}  // namespace
}  // namespace norvex
