#include "hq/ui/data_set_model.h"

#include <cmath>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/string_utils.h"
#include "hq/ui/grid_columns.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"

namespace norvex {

class TDataSetModel::TLink : public TDataLink {
 public:
  explicit TLink(TDataSetModel& model) : FModel(model) {}

 protected:
  void ActiveChanged() override { FModel.Restart(); }
  void LayoutChanged() override { FModel.Restart(); }
  void DataSetChanged() override {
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

TDataSetModel::~TDataSetModel() { FLink->SetDataSource(nullptr); }

void TDataSetModel::SetDataSource(TDataSource* source) { FLink->SetDataSource(source); }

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

void TDataSetModel::Restart() {
  beginResetModel();
  FRows.clear();
  FAtEnd = !FLink->Active();
  FCurrentRow = -1;
  endResetModel();
  if (FLink->Active()) fetchMore();
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FFieldNames.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::TextAlignmentRole && index.isValid() && Centred(index.column())) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  }
  if (!index.isValid()) return QVariant();
  const size_t row = static_cast<size_t>(index.row());
  if (row < FRows.size() && role == Qt::ForegroundRole && FRows[row].Colours.Text.isValid()) {
    return FRows[row].Colours.Text;
  }
  if (row < FRows.size() && role == Qt::BackgroundRole && FRows[row].Colours.Background.isValid()) {
    return FRows[row].Colours.Background;
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
  const size_t column = static_cast<size_t>(index.column());
  if (row >= FRows.size() || column >= FRows[row].Cells.size()) return QVariant();
  return FRows[row].Cells[column];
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
  if (!FTitles.empty()) emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(FTitles.size()) - 1);
}

void TDataSetModel::SetSortImages(const QIcon& ascending, const QIcon& descending) {
  FSortImages[0] = ascending;
  FSortImages[1] = descending;
}

int TDataSetModel::SortImage(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= FFieldNames.size() || FSortField.empty()) return -1;
  if (!SameText(FFieldNames[static_cast<size_t>(column)], FSortField)) return -1;
  return FAscending ? 0 : 1;
}

bool TDataSetModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !FAtEnd; }

void TDataSetModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || FAtEnd || !FLink->Active()) return;
  TDataSet* data = FLink->DataSet();
  // Moving to other records would post (or drop) the record being edited: more rows wait for browse mode.
  if (data->State() != dsBrowse) return;
  std::vector<TField*> fields;
  FCentred.clear();
  for (const std::string& name : FFieldNames) {
    TField* field = name.empty() ? nullptr : data->FindField(name);
    fields.push_back(field);
    const TFieldType type = field == nullptr ? ftUnknown : field->DataType();
    FCentred.push_back(type == ftDate || type == ftTime || type == ftDateTime || type == ftBoolean);
  }
  std::vector<TRow> block;
  FReading = true;
  data->DisableControls();
  const TBookmark current = data->GetBookmark();
  try {
    // From the record after the last one read: never from the start again.
    if (FRows.empty()) {
      data->First();
    } else {
      data->GotoBookmark(FRows.back().Bookmark);
      data->Next();
    }
    while (!data->Eof() && static_cast<int>(block.size()) < FBlockSize) {
      TRow row{data->GetBookmark(), {}, {}};
      for (TField* field : fields) row.Cells.push_back(CellText(field));
      if (OnRowColours) row.Colours = OnRowColours(*data);
      block.push_back(std::move(row));
      data->Next();
    }
    FAtEnd = data->Eof();
    if (!current.empty()) data->GotoBookmark(current);
  } catch (...) {
    FAtEnd = true;
    data->EnableControls();
    FReading = false;
    throw;
  }
  data->EnableControls();
  FReading = false;
  if (block.empty()) return;
  const int first = static_cast<int>(FRows.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(block.size()) - 1);
  for (TRow& row : block) FRows.push_back(std::move(row));
  endInsertRows();
  // The current record may be among the rows just read.
  if (FCurrentRow < 0) FollowCurrentRecord();
}

std::string TDataSetModel::RowFieldText(int row, const std::string& name) {
  if (row < 0 || static_cast<size_t>(row) >= FRows.size() || !FLink->Active()) return std::string();
  TDataSet* data = FLink->DataSet();
  TField* field = data->FindField(name);
  if (field == nullptr) return std::string();
  if (row == FCurrentRow) return field->AsString();
  if (data->State() != dsBrowse) return std::string();
  FReading = true;
  data->DisableControls();
  const TBookmark current = data->GetBookmark();
  std::string text;
  try {
    data->GotoBookmark(FRows[static_cast<size_t>(row)].Bookmark);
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

void TDataSetModel::SetCurrentRow(int row) {
  if (row < 0 || static_cast<size_t>(row) >= FRows.size() || !FLink->Active() || row == FCurrentRow) return;
  TDataSet* data = FLink->DataSet();
  if (data->State() == dsEdit || data->State() == dsInsert) {
    // The row is left: its record is posted, and the rows read stay (a failed post raises, the row stays).
    FReading = true;
    try {
      data->Post();
    } catch (...) {
      FReading = false;
      throw;
    }
    FReading = false;
    ReadCurrentRow();
  }
  data->GotoBookmark(FRows[static_cast<size_t>(row)].Bookmark);
}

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
  SetCurrentRow(index.row());
  if (index.row() != FCurrentRow) return false;
  TDataSet* data = FLink->DataSet();
  TField* field = data->FindField(FFieldNames[static_cast<size_t>(index.column())]);
  FReading = true;
  try {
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

void TDataSetModel::ReadCurrentRow() {
  if (FCurrentRow < 0 || !FLink->Active()) return;
  TDataSet* data = FLink->DataSet();
  TRow& row = FRows[static_cast<size_t>(FCurrentRow)];
  for (size_t i = 0; i < FFieldNames.size() && i < row.Cells.size(); ++i) {
    row.Cells[i] = CellText(FFieldNames[i].empty() ? nullptr : data->FindField(FFieldNames[i]));
  }
  if (!FFieldNames.empty()) {
    emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, static_cast<int>(FFieldNames.size()) - 1));
  }
}

void TDataSetModel::FollowCurrentRecord() {
  int found = -1;
  if (FLink->Active() && !FLink->DataSet()->IsEmpty()) {
    TDataSet* data = FLink->DataSet();
    const TBookmark current = data->GetBookmark();
    for (size_t i = 0; i < FRows.size(); ++i) {
      if (data->CompareBookmarks(FRows[i].Bookmark, current) == 0) {
        found = static_cast<int>(i);
        break;
      }
    }
  }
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
      const double day = std::trunc(value);
      TNORVEXDateTime moment;
      moment.Date = DateTimeZeroDay + static_cast<int32_t>(day);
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
  return column >= 0 && static_cast<size_t>(column) < FCentred.size() && FCentred[static_cast<size_t>(column)];
}

TDataSetModel::TRowColours ImportBatchColours(const std::string& caption, const std::string& status,
                                              bool highlighted) {
  if (caption != "Import Batch List") return {};
  if (status == "Failed") return {Qt::white, Qt::red};
  if (status == "Removed") return {Qt::black, QColor(0xC0, 0xC0, 0xC0)};
  return {Qt::black, highlighted ? QColor(Qt::yellow) : QColor(Qt::white)};
}

}  // namespace norvex
