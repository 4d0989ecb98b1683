/*
 * Serves a data set to a table view as rows that are read in blocks on demand and kept in a
 * bounded cache. A request in data goes to Row, which finds the block or has ReadBlock move the
 * data set there, copy the cells and return to the current record. FReading is set while the model
 * itself moves or changes the data set, so that the link's notices do not come back as restarts.
 * FollowCurrentRecord takes the data set's position to the view, and SetCurrentRow takes the
 * view's row to the data set. FBlocks and FRowOfBookmark must change together, because Seek starts
 * from the rows the map names.
 */
#include "hq/ui/data_set_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/string_utils.h"
#include "hq/ui/grid_columns.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"

namespace norvex {

// Turns the data set's notices into model steps: a change of state, layout or contents starts the
// rows again, a scroll moves the current row. Field changes are not followed here; setData
// refreshes the row it edits through ReadCurrentRow.
class TDataSetModel::TLink : public TDataLink {
 public:
  explicit TLink(TDataSetModel& model) : FModel(model) {}

 protected:
  void ActiveChanged() override { FModel.Restart(); }
  void LayoutChanged() override { FModel.Restart(); }
  void DataSetChanged() override {
    // Without this test the model's own Post or EnableControls could empty the cache it is working
    // with.
    if (!FModel.FReading) FModel.Restart();
  }
  void DataSetScrolled(int) override {
    if (!FModel.FReading) FModel.FollowCurrentRecord();
  }
  void RecordChanged(TField*) override {}

 private:
  TDataSetModel& FModel;
};

TDataSetModel::TDataSetModel(QObject* parent) : QAbstractTableModel(parent), FLink(std::make_unique<TLink>(*this)) {}

// The link holds a reference to the model, so it is detached while the model's members still
// exist.
TDataSetModel::~TDataSetModel() { FLink->SetDataSource(nullptr); }

void TDataSetModel::SetDataSource(TDataSource* source) { FLink->SetDataSource(source); }

// Field names and titles are filled in step: the position in either list is the model's column
// number.
void TDataSetModel::SetColumns(const std::vector<std::string>& entries) {
  FEntries = entries;
  FFieldNames.clear();
  FTitles.clear();
  for (const std::string& entry : entries) {
    const TGridColumn column = ParseGridColumn(entry);
    FFieldNames.push_back(column.FieldName);
    FTitles.push_back(QString::fromStdString(column.Title));
  }
  Restart();
}

// Drops the cache and takes the record count anew, between the reset calls Qt needs around such a
// change.
void TDataSetModel::Restart() {
  beginResetModel();
  FBlocks.clear();
  FRowOfBookmark.clear();
  // A data set that refused record numbers before is given another try, since its contents may now
  // be different.
  FSeekByNumber = true;
  FCount = 0;
  FCurrentRow = -1;
  FCentred.clear();
  if (FLink->Active()) {
    TDataSet* data = FLink->DataSet();
    // A negative count is taken as no rows.
    FCount = std::max<int32_t>(0, data->RecordCount());
    for (const std::string& name : FFieldNames) {
      TField* field = name.empty() ? nullptr : data->FindField(name);
      // A column without a field counts as ftUnknown, which keeps FCentred in step with the
      // columns.
      const TFieldType type = field == nullptr ? ftUnknown : field->DataType();
      FCentred.push_back(type == ftDate || type == ftTime || type == ftDateTime || type == ftBoolean);
    }
  }
  endResetModel();
  // Must follow endResetModel: it may insert rows, read blocks and run OnCurrentRowChanged, and
  // the views have to know the new count by then.
  if (FLink->Active()) FollowCurrentRecord(true);
}

// Adds up the real block sizes because the last block may be short: 120 rows in blocks of 50 are
// held as 50, 50 and 20.
int TDataSetModel::CachedRows() const {
  size_t rows = 0;
  for (const auto& [number, block] : FBlocks) rows += block.Rows.size();
  return static_cast<int>(rows);
}

// A valid parent is a cell, and cells of a table have no children.
int TDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FCount; }

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FFieldNames.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  // Answered before the row is fetched, so asking for the alignment does not cause a read.
  if (role == Qt::TextAlignmentRole && index.isValid() && Centred(index.column())) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  }
  if (!index.isValid() || index.row() >= FCount) return QVariant();
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ForegroundRole && role != Qt::BackgroundRole) {
    return QVariant();
  }
  // The view asks for what it shows: a row not held is read with its block.
  const TRow* row = const_cast<TDataSetModel*>(this)->Row(index.row());
  // A row that cannot be read now shows blank; as nothing is cached for it, a later request tries
  // again.
  if (row == nullptr) return QVariant();
  // An invalid colour becomes an empty QVariant, which leaves the choice to the view.
  if (role == Qt::ForegroundRole) return row->Colours.Text.isValid() ? QVariant(row->Colours.Text) : QVariant();
  if (role == Qt::BackgroundRole) {
    return row->Colours.Background.isValid() ? QVariant(row->Colours.Background) : QVariant();
  }
  const size_t column = static_cast<size_t>(index.column());
  return column < row->Cells.size() ? QVariant(row->Cells[column]) : QVariant();
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || static_cast<size_t>(section) >= FTitles.size()) {
    return QVariant();
  }
  if (role == Qt::DecorationRole) {
    const int image = SortImage(section);
    return image < 0 ? QVariant() : QVariant(FSortImages[image]);
  }
  if (role != Qt::DisplayRole) return QVariant();
  return FTitles[static_cast<size_t>(section)];
}

void TDataSetModel::SetSort(const std::string& field, bool ascending) {
  FSortField = field;
  FAscending = ascending;
  // The last section is the column count less one, so without columns there is no range to
  // announce.
  if (!FTitles.empty()) emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(FTitles.size()) - 1);
}

// The positions match the results of SortImage, which headerData uses as the index.
void TDataSetModel::SetSortImages(const QIcon& ascending, const QIcon& descending) {
  FSortImages[0] = ascending;
  FSortImages[1] = descending;
}

int TDataSetModel::SortImage(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= FFieldNames.size() || FSortField.empty()) return -1;
  if (!SameText(FFieldNames[static_cast<size_t>(column)], FSortField)) return -1;
  return FAscending ? 0 : 1;
}

// FReading bars a nested read: a request that arrives while a block is being read would move the
// data set away from the record the loop stands on.
bool TDataSetModel::CanRead() const {
  // Moving to other records would post (or drop) the record being edited: rows wait for browse mode.
  return FLink->Active() && !FReading && FLink->DataSet()->State() == dsBrowse &&
         !FLink->DataSet()->ControlsDisabled();
}

// The pointer leads into the cache or to FEditedRow, so it must not be kept past the next read,
// edit or restart.
const TDataSetModel::TRow* TDataSetModel::Row(int row) {
  if (row < 0 || row >= FCount) return nullptr;
  // With blocks of 50, row 120 lies in block 2 at position 20.
  const int number = row / FBlockSize;
  auto block = FBlocks.find(number);
  if (block == FBlocks.end() && row == FCurrentRow && FLink->Active() && FLink->DataSet()->State() != dsBrowse) {
    // The record being edited shows as it stands, without moving.
    TDataSet* data = FLink->DataSet();
    FEditedRow.Cells.clear();
    for (const std::string& name : FFieldNames) FEditedRow.Cells.push_back(CellText(name.empty() ? nullptr : data->FindField(name)));
    return &FEditedRow;
  }
  if (block == FBlocks.end()) {
    if (!CanRead()) return nullptr;
    try {
      ReadBlock(number);
    } catch (const std::exception&) {
      // A read the server refuses while painting leaves the row empty; the next step that moves the data
      // set reports it.
      return nullptr;
    }
    // The iterator dates from before the read, so the block is looked up again.
    block = FBlocks.find(number);
    if (block == FBlocks.end()) return nullptr;
  }
  // The clock only counts up, so the smallest Used marks the block left unused the longest.
  block->second.Used = ++FUseClock;
  const size_t at = static_cast<size_t>(row - number * FBlockSize);
  // A block holds fewer rows than planned when the data set ended early; the rows past its end
  // have nothing to show.
  return at < block->second.Rows.size() ? &block->second.Rows[at] : nullptr;
}

// Reads one block and puts the data set back on its current record. The cache is touched only
// after the whole read has succeeded, so a failure leaves it as it was.
void TDataSetModel::ReadBlock(int number) {
  TDataSet* data = FLink->DataSet();
  std::vector<TField*> fields;
  for (const std::string& name : FFieldNames) fields.push_back(name.empty() ? nullptr : data->FindField(name));
  const int first = number * FBlockSize;
  // The end is exclusive and cut at the row count: block 2 of 120 rows in blocks of 50 runs from
  // 100 up to, but not including, 120.
  const int last = std::min(FCount, first + FBlockSize);
  TBlock block;
  FReading = true;
  data->DisableControls();
  const TBookmark current = data->GetBookmark();
  try {
    Seek(first);
    for (int row = first; row < last && !data->Eof(); ++row) {
      TRow read{data->GetBookmark(), {}, {}};
      for (TField* field : fields) read.Cells.push_back(CellText(field));
      if (OnRowColours) read.Colours = OnRowColours(*data);
      block.Rows.push_back(std::move(read));
      // No step is taken after the block's last row, which spares a move to a record that is not
      // wanted.
      if (row + 1 < last) data->Next();
    }
    if (!current.empty()) data->GotoBookmark(current);
  } catch (...) {
    data->EnableControls();
    FReading = false;
    throw;
  }
  // Controls come back before FReading is cleared, so that a notice raised here is still taken as
  // the model's own.
  data->EnableControls();
  FReading = false;
  for (size_t i = 0; i < block.Rows.size(); ++i) {
    FRowOfBookmark[block.Rows[i].Bookmark] = first + static_cast<int>(i);
  }
  block.Used = ++FUseClock;
  FBlocks[number] = std::move(block);
  DropBlocksPast(number);
}

// Drops the least recently used blocks until the rows fit, sparing the one just read. With 4000
// rows allowed and blocks of 50, 80 full blocks fit; the 81st makes 4050 and one goes.
void TDataSetModel::DropBlocksPast(int kept) {
  // The test for more than one block lets a single block larger than the limit stay, and ensures
  // there is a block other than the kept one to drop.
  while (CachedRows() > FCacheRows && FBlocks.size() > 1) {
    auto oldest = FBlocks.end();
    for (auto it = FBlocks.begin(); it != FBlocks.end(); ++it) {
      if (it->first != kept && (oldest == FBlocks.end() || it->second.Used < oldest->second.Used)) oldest = it;
    }
    // The bookmarks go first, while the block still holds them; one left behind would name a row
    // that is no longer held.
    for (const TRow& row : oldest->second.Rows) FRowOfBookmark.erase(row.Bookmark);
    FBlocks.erase(oldest);
  }
}

// Tries the record number first and otherwise steps from the nearest known place. It leaves the
// data set on the row, so a caller that only wants to look must save and restore the position.
void TDataSetModel::Seek(int row) {
  TDataSet* data = FLink->DataSet();
  if (row == 0) {
    data->First();
    return;
  }
  if (FSeekByNumber && data->IsSequenced()) {
    data->SetRecNo(row + 1);
    // Record numbers start at 1 and rows at 0. The number is read back because a data set may not
    // go where it was told; after one mismatch the number is not tried again until Restart.
    if (data->RecNo() == row + 1) return;
    FSeekByNumber = false;  // the data set has no record numbers to go to
  }
  // From the nearest place known: the first or the last record, or a row held.
  int from = 0;
  const TBookmark* mark = nullptr;
  bool fromLast = false;
  // For row 900 of 1000 the last record is 99 steps away and the first 900, so the last is the
  // better start. A held row 880 would then beat it with 20 steps.
  if (FCount - 1 - row < row) {
    from = FCount - 1;
    fromLast = true;
  }
  for (const auto& [bookmark, held] : FRowOfBookmark) {
    if (std::abs(held - row) < std::abs(from - row)) {
      from = held;
      mark = &bookmark;
    }
  }
  if (mark != nullptr) {
    data->GotoBookmark(*mark);
  } else if (fromLast) {
    data->Last();
  } else {
    data->First();
  }
  // The distance is negative when the start lies after the row: from row 999 to row 900 it is -99.
  if (row != from) data->MoveBy(row - from);
}

std::string TDataSetModel::RowFieldText(int row, const std::string& name) {
  if (row < 0 || row >= FCount || !FLink->Active()) return std::string();
  TDataSet* data = FLink->DataSet();
  TField* field = data->FindField(name);
  if (field == nullptr) return std::string();
  // The current row needs no move, so it can be read during an edit too and gives the field's
  // value as it stands.
  if (row == FCurrentRow) return field->AsString();
  // Another row would mean leaving the record being edited, so the answer is empty until browse
  // mode.
  if (data->State() != dsBrowse) return std::string();
  FReading = true;
  data->DisableControls();
  const TBookmark current = data->GetBookmark();
  std::string text;
  try {
    Seek(row);
    text = field->AsString();
    data->GotoBookmark(current);
  } catch (...) {
    data->EnableControls();
    FReading = false;
    throw;
  }
  data->EnableControls();
  FReading = false;
  return text;
}

// Does nothing for the row that is already current, which ends the echo when a view answers
// OnCurrentRowChanged by calling back.
void TDataSetModel::SetCurrentRow(int row) {
  if (row < 0 || row >= FCount || !FLink->Active() || row == FCurrentRow) return;
  TDataSet* data = FLink->DataSet();
  if (data->State() == dsEdit || data->State() == dsInsert) {
    // The row is left: its record is posted, and the rows held stay (a failed post raises, the row stays).
    FReading = true;
    try {
      data->Post();
    } catch (...) {
      FReading = false;
      throw;
    }
    FReading = false;
    // The data set has not moved on yet and FCurrentRow is still the old row, so the held cells
    // can take the posted values.
    ReadCurrentRow();
  }
  FReading = true;
  try {
    if (row == FCount - 1) {
      // Last goes to the real end even if records were added since the count: with 100 rows
      // counted and 103 present, a sequenced data set reports 103 and FollowCurrentRecord grows
      // the rows.
      data->Last();
    } else {
      Seek(row);
    }
  } catch (...) {
    FReading = false;
    // The failed move may have left the data set on another record, so the current row is matched
    // to it before the error goes on.
    FollowCurrentRecord();
    throw;
  }
  FReading = false;
  FollowCurrentRecord();
  if (FCurrentRow < 0) {
    // Without record numbers the record just placed is the row's all the same.
    FCurrentRow = row;
    // This can be the second call for one move: FollowCurrentRecord has already reported -1 if a
    // row was current before.
    if (OnCurrentRowChanged) OnCurrentRowChanged(row);
  }
}

// A cell is editable only when the model is, the data set can be modified and the column has a
// field; setData relies on this for its field pointer.
Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  if (FEditable && index.isValid() && FLink->Active() && FLink->DataSet()->CanModify()) {
    const size_t column = static_cast<size_t>(index.column());
    if (column < FFieldNames.size() && FLink->DataSet()->FindField(FFieldNames[column]) != nullptr) {
      flags |= Qt::ItemIsEditable;
    }
  }
  return flags;
}

bool TDataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  // Leaving another edited row posts its record first, and an error from that post passes through
  // before this cell is touched.
  SetCurrentRow(index.row());
  // If the data set settled on a different row, the value is refused rather than put into the
  // wrong record.
  if (index.row() != FCurrentRow) return false;
  TDataSet* data = FLink->DataSet();
  TField* field = data->FindField(FFieldNames[static_cast<size_t>(index.column())]);
  FReading = true;
  try {
    // A record already being edited or inserted simply goes on, so edits to several cells of a row
    // gather in one record until it is posted.
    if (data->State() == dsBrowse) data->Edit();
    field->SetAsString(value.toString().toStdString());
  } catch (...) {
    FReading = false;
    throw;
  }
  FReading = false;
  ReadCurrentRow();
  return true;
}

// Copies the current record's fields into its held row and tells the views. The data set must
// stand on the record of FCurrentRow. If the block is not held, just the signal is sent, and the
// view's next request goes through Row.
void TDataSetModel::ReadCurrentRow() {
  if (FCurrentRow < 0 || !FLink->Active()) return;
  const auto block = FBlocks.find(FCurrentRow / FBlockSize);
  const size_t at = static_cast<size_t>(FCurrentRow % FBlockSize);
  if (block != FBlocks.end() && at < block->second.Rows.size()) {
    TDataSet* data = FLink->DataSet();
    TRow& row = block->second.Rows[at];
    for (size_t i = 0; i < FFieldNames.size() && i < row.Cells.size(); ++i) {
      row.Cells[i] = CellText(FFieldNames[i].empty() ? nullptr : data->FindField(FFieldNames[i]));
    }
  }
  if (!FFieldNames.empty()) {
    emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, static_cast<int>(FFieldNames.size()) - 1));
  }
}

// Works out the row of the data set's current record, or -1 for a closed or empty data set. Record
// number 51 gives row 50.
void TDataSetModel::FollowCurrentRecord(bool search) {
  int found = -1;
  if (FLink->Active() && !FLink->DataSet()->IsEmpty()) {
    TDataSet* data = FLink->DataSet();
    const int number = data->IsSequenced() ? data->RecNo() : -1;
    if (number > 0) {
      found = number - 1;
    } else {
      // Without record numbers (a filtered table) the row is looked up among the rows held; after a restart the
      // blocks are read in order until it is found.
      const TBookmark current = data->GetBookmark();
      auto held = FRowOfBookmark.find(current);
      // Without search a bookmark that is not held gives -1 at once, so an ordinary scroll does
      // not set off a run of block reads.
      for (int block = 0; search && held == FRowOfBookmark.end() && block * FBlockSize < FCount && CanRead();
           ++block) {
        // Unlike in Row, an error from this read is passed on to the caller.
        if (FBlocks.count(block) == 0) ReadBlock(block);
        held = FRowOfBookmark.find(current);
      }
      if (held != FRowOfBookmark.end()) found = held->second;
    }
    if (found >= FCount) {
      // Records another session added since the count was taken: the rows grow to the current one.
      beginInsertRows(QModelIndex(), FCount, found);
      FCount = found + 1;
      endInsertRows();
    }
  }
  // An unchanged row is not reported, so OnCurrentRowChanged runs on real changes only.
  if (found == FCurrentRow) return;
  FCurrentRow = found;
  if (OnCurrentRowChanged) OnCurrentRowChanged(found);
}

QString TDataSetModel::CellText(TField* field) const {
  if (field == nullptr || field->IsNull()) return QString();
  switch (field->DataType()) {
    case ftDate: case ftTime: case ftDateTime: {
      // Date-times show their date only (unless given a format), times the short time format, by the
      // process-wide settings.
      const double value = field->AsDateTime();
      // The whole part counts days from DateTimeZeroDay and the fraction is the time of day: 2.75
      // is day 2 at 64800000 milliseconds, or 18:00.
      const double day = std::trunc(value);
      TNORVEXDateTime moment;
      moment.Date = DateTimeZeroDay + static_cast<int32_t>(day);
      // The fraction counts forward even for negative values: -1.25 is day -1 at 06:00. The
      // remainder keeps the time below a full day when rounding reaches 86400000.
      moment.Time = static_cast<int32_t>(std::llround(std::fabs(value - day) * 86400000.0) % 86400000);
      std::string format = field->DataType() == ftTime ? "t" : "ddddd";
      if (field->DataType() == ftDateTime && !FDateTimeFormat.empty()) format = FDateTimeFormat;
      return QString::fromStdString(FormatDateTime(format, moment, *GetFormatSettings()));
    }
    case ftBoolean: return field->AsBoolean() ? QStringLiteral("Yes") : QString();
    default: return QString::fromStdString(field->AsString());
  }
}

bool TDataSetModel::Centred(int column) const {
  // FCentred is empty while no data set is active, so the column is checked against its size and
  // not against the number of columns.
  return column >= 0 && static_cast<size_t>(column) < FCentred.size() && FCentred[static_cast<size_t>(column)];
}

// The status is tested before the highlight, so a highlighted row that is Failed or Removed keeps
// its status colours. Both texts must match exactly, including case. The empty result holds
// invalid colours, which data passes on as no colour.
TDataSetModel::TRowColours ImportBatchColours(const std::string& caption, const std::string& status,
                                              bool highlighted) {
  if (caption != "Import Batch List") return {};
  if (status == "Failed") return {Qt::white, Qt::red};
  if (status == "Removed") return {Qt::black, QColor(0xC0, 0xC0, 0xC0)};
  return {Qt::black, highlighted ? QColor(Qt::yellow) : QColor(Qt::white)};
}

}  // namespace norvex
