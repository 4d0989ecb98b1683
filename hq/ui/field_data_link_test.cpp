/*
 * Drives a field link with an in-memory data set and a small text control. Opening, moving and
 * closing must each show the right text, and typing keeps a fixed order: Edit(), then the text,
 * then Modified(). The typed value travels back when the data set posts or the link is told to
 * write, and only if something was typed. Cancel discards it and shows the field again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/ui/field_data_link.h"
#include "platform/dataset/dataset_test_support.h"

namespace norvex {
namespace {

using testing::IntForm;
using testing::TextForm;
using testing::TMemDataSet;

// Two rows of a code and a name.
struct TNames {
  TNames() : Data({{"Code", ftInteger}, {"Name", ftString, 10}}), Source(nullptr) {
    Data.AddRow({IntForm(1), TextForm("Ann", 10)});
    Data.AddRow({IntForm(2), TextForm("Bob", 10)});
    Source.SetDataSet(&Data);
  }
  TMemDataSet Data;
  TDataSource Source;
};

// A control that holds a text and shows what it was last told.
struct TTextControl {
  // The link keeps callbacks that capture this, so the control must stay where it was built: a
  // copy would leave them pointing at the first one.
  explicit TTextControl(TFieldDataLink& link) : Link(link) {
    link.OnDataChange = [this] {
      Text = Link.Field() == nullptr ? "" : Link.Field()->AsString();
      Shown.push_back(Text);
    };
    link.OnUpdateData = [this] { Link.Field()->SetAsString(Text); };
  }
  void Type(const std::string& text) {
    // Edit() may show the record again, which would overwrite text set before it. A failed ASSERT
    // returns only from Type(), so the calling test goes on.
    ASSERT_TRUE(Link.Edit());
    Text = text;
    Link.Modified();
  }
  TFieldDataLink& Link;
  std::string Text;
  std::vector<std::string> Shown;
};

TEST(FieldDataLink, FollowsTheCurrentRecordAndItsField) {
  TNames names;
  TFieldDataLink link;
  TTextControl control(link);
  link.SetFieldName("name");  // names match as the data set's fields do
  link.SetDataSource(&names.Source);
  EXPECT_EQ(link.Field(), nullptr);  // closed: no field, blank
  names.Data.Open();
  ASSERT_NE(link.Field(), nullptr);
  EXPECT_EQ(control.Text, "Ann");
  names.Data.Next();
  EXPECT_EQ(control.Text, "Bob");
  link.SetFieldName("Missing");
  EXPECT_EQ(link.Field(), nullptr);
  EXPECT_EQ(control.Text, "");
  link.SetFieldName("Name");
  EXPECT_EQ(control.Text, "Bob");
  names.Data.Close();
  EXPECT_EQ(link.Field(), nullptr);
  EXPECT_EQ(control.Text, "");
}

TEST(FieldDataLink, APostCommitsTheChangeAControlStillHolds) {
  TNames names;
  TFieldDataLink nameLink, codeLink;
  TTextControl name(nameLink), code(codeLink);
  nameLink.SetFieldName("Name");
  codeLink.SetFieldName("Code");
  nameLink.SetDataSource(&names.Source);
  codeLink.SetDataSource(&names.Source);
  names.Data.Open();
  name.Type("Cleo");
  // Another field changing leaves the typed name alone.
  names.Data.FieldByName("Code")->SetAsString("7");
  EXPECT_EQ(name.Text, "Cleo");
  EXPECT_EQ(code.Text, "7");
  names.Data.Post();
  EXPECT_FALSE(nameLink.IsModified());
  EXPECT_EQ(names.Data.FieldByName("Name")->AsString(), "Cleo");
  EXPECT_EQ(names.Data.FieldByName("Code")->AsString(), "7");
  // Leaving the record and coming back shows it anew, which proves the name is in the stored row
  // and not just in the control.
  names.Data.Next();
  names.Data.Prior();
  EXPECT_EQ(name.Text, "Cleo");
}

TEST(FieldDataLink, UnchangedControlsWriteNothingAndCancelShowsTheFieldAgain) {
  TNames names;
  TFieldDataLink link;
  TTextControl control(link);
  int writes = 0;
  // Replaces the control's own writer, so writes are only counted and the typed text does not
  // reach the record.
  link.OnUpdateData = [&] { ++writes; };
  link.SetFieldName("Name");
  link.SetDataSource(&names.Source);
  names.Data.Open();
  names.Data.Edit();
  names.Data.UpdateRecord();
  EXPECT_EQ(writes, 0);
  control.Type("Zed");
  link.UpdateRecord();
  // The second call finds the flag cleared by the first and writes nothing.
  link.UpdateRecord();
  EXPECT_EQ(writes, 1);
  control.Type("Zoe");
  names.Data.Cancel();
  EXPECT_FALSE(link.IsModified());
  EXPECT_EQ(control.Text, "Ann");
}

TEST(FieldDataLink, AReadOnlyFieldRefusesEditing) {
  TNames names;
  TFieldDataLink link;
  TTextControl control(link);
  link.SetFieldName("Name");
  EXPECT_FALSE(link.Edit());  // no source
  link.SetDataSource(&names.Source);
  EXPECT_FALSE(link.Edit());  // closed
  names.Data.Open();
  names.Data.FieldByName("Name")->SetReadOnly(true);
  EXPECT_FALSE(link.CanModify());
  // The refusal has to come before the data set is touched, so it stays in browse state.
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(names.Data.State(), dsBrowse);
  names.Data.FieldByName("Name")->SetReadOnly(false);
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(names.Data.State(), dsEdit);
}

}  // namespace
}  // namespace norvex
