/*
 * Fills a combo box from a list data set and ties its current entry to a field of another data
 * set. ReadList turns the list's records into entries and keeps their stored values in FKeys,
 * where position i belongs to entry i. ShowField goes from the field's value to an index, and
 * WriteField goes from the index back to a value. Between the two stands Choose, which enters edit
 * mode and marks the change, so the value reaches the field when the link asks for it. FShowing
 * marks the stretches where the code itself sets the box, and Choose does nothing during them.
 */
#include "hq/ui/data_lookup_combo.h"

#include <algorithm>

#include <QLineEdit>

#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

// Rebuilds the entries when the list data set opens, closes or changes. Scrolling is ignored
// because the entries do not depend on which list record is current.
class TDataLookupCombo::TListLink : public TDataLink {
 public:
  explicit TListLink(TDataLookupCombo& combo) : FCombo(combo) {}
  bool Reading = false;  // the combo itself is walking the list

 protected:
  void ActiveChanged() override { FCombo.ReadList(); }
  void DataSetChanged() override {
    // Reading is still set when ReadList calls EnableControls, so a change notice raised there
    // does not start another read.
    if (!Reading) FCombo.ReadList();
  }
  void DataSetScrolled(int) override {}
  void RecordChanged(TField*) override {}

 private:
  TDataLookupCombo& FCombo;
};

TDataLookupCombo::TDataLookupCombo(QWidget* parent) : QComboBox(parent), FListLink(std::make_unique<TListLink>(*this)) {
  FLink.OnDataChange = [this] { ShowField(); };
  FLink.OnUpdateData = [this] { WriteField(); };
  FLink.OnActiveChange = [this] { setEnabled(FLink.CanModify()); };
  FLink.OnEditingChange = [this] { setEnabled(FLink.CanModify()); };
  // Qt emits activated for a choice by the user, not for setCurrentIndex, so showing a field does
  // not enter edit mode.
  connect(this, &QComboBox::activated, this, [this](int index) { GuardSlot([this, index] { Choose(index); }); });
  ShowField();
}

TDataLookupCombo::~TDataLookupCombo() {
  // Both links let go while the members their callbacks use still exist.
  FLink.SetDataSource(nullptr);
  FListLink->SetDataSource(nullptr);
}

void TDataLookupCombo::SetListSource(TDataSource* source) { FListLink->SetDataSource(source); }

void TDataLookupCombo::SetKeyField(const std::string& name) {
  FKeyField = name;
  ReadList();
}

void TDataLookupCombo::SetListField(const std::string& name) {
  FListField = name;
  ReadList();
}

// Leaves the box empty when the list is closed or either field is unnamed or not found, so the
// setters may come in any order.
void TDataLookupCombo::ReadList() {
  TDataSet* list = FListLink->Active() ? FListLink->DataSet() : nullptr;
  // Walking the list would post (or drop) a record of it being edited: the entries wait for browse mode.
  if (list != nullptr && list->State() != dsBrowse) return;
  FShowing = true;
  clear();
  FKeys.clear();
  FShowing = false;
  TField* key = list == nullptr || FKeyField.empty() ? nullptr : list->FindField(FKeyField);
  TField* shown = list == nullptr || FListField.empty() ? nullptr : list->FindField(FListField);
  if (key != nullptr && shown != nullptr) {
    QStringList texts;
    FListLink->Reading = true;
    list->DisableControls();
    const TBookmark current = list->GetBookmark();
    try {
      for (list->First(); !list->Eof(); list->Next()) {
        texts.append(QString::fromStdString(shown->AsString()));
        // A null key still takes a place, as an empty string, so that FKeys stays in step with the
        // entries.
        FKeys.push_back(key->IsNull() ? std::string() : key->AsString());
      }
      if (!current.empty()) list->GotoBookmark(current);
    } catch (...) {
      list->EnableControls();
      FListLink->Reading = false;
      throw;
    }
    list->EnableControls();
    FListLink->Reading = false;
    FShowing = true;
    // Qt may make the first entry current when an empty box is filled; the ShowField below puts
    // the field's own entry back.
    addItems(texts);
    FShowing = false;
  }
  ShowField();
}

void TDataLookupCombo::ShowField() {
  setEnabled(FLink.CanModify());
  TField* field = FLink.Field();
  int index = -1;
  if (field != nullptr && !field->IsNull()) {
    const std::string value = field->AsString();
    for (size_t i = 0; i < FKeys.size(); ++i) {
      // With duplicate keys the first entry wins: for keys 1, 2, 2 the value 2 shows index 1.
      if (FKeys[i] == value) {
        index = static_cast<int>(i);
        break;
      }
    }
  }
  FShowing = true;
  setCurrentIndex(index);
  if (index < 0 && isEditable()) lineEdit()->clear();
  FShowing = false;
}

// Calls neither Edit nor Modified, so the next ShowField puts the bound field's entry back.
void TDataLookupCombo::ShowKey(const std::string& key) {
  const auto at = std::find(FKeys.begin(), FKeys.end(), key);
  FShowing = true;
  setCurrentIndex(at == FKeys.end() ? -1 : static_cast<int>(at - FKeys.begin()));
  FShowing = false;
}

void TDataLookupCombo::Choose(int index) {
  if (FShowing) return;
  // Entering edit mode shows the record again: the choice is made after it.
  if (!FLink.Edit()) {
    ShowField();
    return;
  }
  // If the field stands for entry 1 and the user picks 3, Edit has just put the box back to 1, and
  // this sets 3 again for WriteField to read.
  FShowing = true;
  setCurrentIndex(index);
  FShowing = false;
  FLink.Modified();
}

void TDataLookupCombo::WriteField() {
  TField* field = FLink.Field();
  const int index = currentIndex();
  // No current entry writes null to the field.
  if (index < 0 || static_cast<size_t>(index) >= FKeys.size()) {
    field->Clear();
  } else {
    field->SetAsString(FKeys[static_cast<size_t>(index)]);
  }
}

int TDataLookupCombo::IndexOfText(const QString& text) const {
  for (int i = 0; i < count(); ++i) {
    if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

void TDataLookupCombo::focusOutEvent(QFocusEvent* event) {
  GuardSlot([this] {
    if (isEditable()) {
      const QString typed = lineEdit()->text().trimmed();
      const int chosen = currentIndex();
      // Text that still matches the chosen entry is not looked up again: with two entries of the
      // same text, IndexOfText would move a choice of the second to the first.
      if (!typed.isEmpty() && (chosen < 0 || itemText(chosen).compare(typed, Qt::CaseInsensitive) != 0)) {
        int index = IndexOfText(typed);
        // The handler may have caused the list to be read again, so the index is looked up afresh.
        if (index < 0 && OnNotInList && OnNotInList(typed)) index = IndexOfText(typed);
        if (index < 0) {
          ShowField();
        } else {
          Choose(index);
        }
      }
    }
    // Comes after Choose, so that an entry found from typed text is written on this same loss of
    // focus.
    FLink.UpdateRecord();
  });
  QComboBox::focusOutEvent(event);
}

}  // namespace norvex
