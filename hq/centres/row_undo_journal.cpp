/*
 * Writes down the posts and deletes of a watched table through its event handlers and later plays
 * them back in reverse through a second view. AfterEdit keeps the row's former values until the
 * post or cancel, and BeforePost notes whether a row is being inserted, so that AfterPost can tell
 * an added row from a changed one. Watch must be called before the first change, and the journal
 * must outlive the handlers, which hold its address.
 */
#include "hq/centres/row_undo_journal.h"

#include <map>

#include "engine/components/table_component.h"
#include "platform/dataset/field.h"

namespace norvex {

namespace {

// Chains a handler after the one the data set has.
void Chain(TDataSet::TDataSetNotifyEvent& event, TDataSet::TDataSetNotifyEvent then) {
  event = [before = std::move(event), then = std::move(then)](TDataSet& data) {
    if (before) before(data);
    then(data);
  };
}

// Walks the whole view from the first row. On true the view stands on the row found, ready for an
// edit or delete; on false it is at its end.
bool GotoRecordID(TNORVEXTable& view, int32_t id) {
  for (view.First(); !view.Eof(); view.Next()) {
    if (view.RecordID() == id) return true;
  }
  return false;
}

}  // namespace

TRowUndoJournal::TRowValues TRowUndoJournal::ReadRow(TDataSet& row) {
  TRowValues values;
  for (int i = 0; i < row.FieldCount(); ++i) {
    TField* field = row.Fields(i);
    // Calculated and lookup fields are not stored, and an auto-increment value is given by the
    // table itself, so neither is kept for writing back.
    if (field->FieldKind() != fkData || field->DataType() == ftAutoInc) continue;
    values.emplace_back(field->FieldName(), field->Value());
  }
  return values;
}

void TRowUndoJournal::WriteRow(TDataSet& row, const TRowValues& values) {
  for (const auto& [name, value] : values) {
    TField* field = row.FindField(name);
    if (field == nullptr) continue;
    if (value.IsNull() || value.IsEmpty()) {
      field->Clear();
    } else {
      field->SetValue(value);
    }
  }
}

std::optional<std::string> TRowUndoJournal::EditOriginalText(const std::string& field) const {
  if (!FEditOriginal) return std::nullopt;
  for (const auto& [name, value] : *FEditOriginal) {
    if (name == field) return value.IsNull() || value.IsEmpty() ? std::string() : value.AsString();
  }
  return std::string();
}

void TRowUndoJournal::Watch(TNORVEXTable& table) {
  Chain(table.AfterEdit, [this](TDataSet& data) { FEditOriginal = ReadRow(data); });
  Chain(table.AfterCancel, [this](TDataSet&) { FEditOriginal.reset(); });
  // The insert state is over once the post is done, so it has to be noted beforehand.
  Chain(table.BeforePost, [this](TDataSet& data) { FPostingInsert = data.State() == dsInsert; });
  Chain(table.AfterPost, [this, &table](TDataSet&) {
    if (FPostingInsert) {
      FSteps.push_back({TKind::Added, table.RecordID(), {}});
    } else if (FEditOriginal) {
      FSteps.push_back({TKind::Changed, table.RecordID(), std::move(*FEditOriginal)});
    }
    FEditOriginal.reset();
  });
  Chain(table.BeforeDelete, [this, &table](TDataSet& data) {
    // A pending edit is cancelled first by the delete: what is written down is the row as stored.
    TRowValues values = FEditOriginal ? *FEditOriginal : ReadRow(data);
    FSteps.push_back({TKind::Deleted, table.RecordID(), std::move(values)});
  });
}

void TRowUndoJournal::Undo(TNORVEXTable& view) {
  std::vector<TStep> steps;
  // Empties the journal before anything is played back, so a second Undo does nothing.
  steps.swap(FSteps);
  // A row added again gets a new record ID; the earlier steps about it follow it there.
  std::map<int32_t, int32_t> readded;
  // For example, row 7 is changed and then deleted. Undo adds it again as row 12 and notes 7 to
  // 12, so the earlier change to 7 is taken back on row 12.
  auto find = [&](int32_t id) {
    const auto moved = readded.find(id);
    return GotoRecordID(view, moved == readded.end() ? id : moved->second);
  };
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    switch (step->Kind) {
      case TKind::Added:
        if (find(step->RecordID)) view.Delete();
        break;
      case TKind::Changed:
        if (find(step->RecordID)) {
          view.Edit();
          WriteRow(view, step->Values);
          view.Post();
        }
        break;
      case TKind::Deleted:
        view.Append();
        WriteRow(view, step->Values);
        view.Post();
        readded[step->RecordID] = view.RecordID();
        break;
    }
  }
}

}  // namespace norvex
