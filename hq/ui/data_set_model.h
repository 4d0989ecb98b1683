#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/data_link.h"

namespace norvex {

class TDataSet;
class TField;

// The rows of a data set as a table model for a grid. Columns come from the grid's column list (field name,
// width, title). The model has as many rows as the data set has records; a row is read when the view asks
// for it, with the block of rows around it, the data set placed on the block's first record by its record
// number (or, for a data set without record numbers, by the nearest row it knows), never by stepping from
// the first record. Rows out of view are dropped once more than CacheRows() are held, so a walk through a
// long result keeps memory flat. The current row is the data set's record number less one (a data set
// without record numbers: the row of the current bookmark among the rows held); the view's current row and
// the data set's current record follow each other through SetCurrentRow and OnCurrentRowChanged. A data set
// change (open, close, refresh, post, EnableControls after a change) starts the rows again. Rows are read
// only while the data set browses, never while a record is being edited; while the data set's controls are
// disabled the model shows what it had. Dates and
// date-times show the short date (date-times their date only), times the short time, booleans "Yes" or
// nothing; these show centred.
class TDataSetModel : public QAbstractTableModel {
 public:
  explicit TDataSetModel(QObject* parent = nullptr);
  ~TDataSetModel() override;

  void SetDataSource(TDataSource* source);
  // The grid's column list; a name the data set lacks shows an empty column.
  void SetColumns(const std::vector<std::string>& entries);
  const std::vector<std::string>& Columns() const { return FEntries; }
  // Rows read per block.
  void SetBlockSize(int rows) { FBlockSize = rows > 0 ? rows : 1; }
  // Rows held at most (at least one block): the blocks used least recently are dropped past it.
  void SetCacheRows(int rows) { FCacheRows = rows > 0 ? rows : 1; }
  int CacheRows() const { return FCacheRows; }
  // Rows held now.
  int CachedRows() const;

  // The sort column's title shows image 0 when ascending and 1 when descending (DecorationRole); other titles
  // none. The field is matched by name, ignoring case.
  void SetSort(const std::string& field, bool ascending);
  void SetSortImages(const QIcon& ascending, const QIcon& descending);
  // 0, 1 or -1 (no image) for a column's title.
  int SortImage(int column) const;

  // Colours of a row (text, background), asked once per row while it is read, with the data set on the row's
  // record. Rows it leaves invalid keep the view's colours; the view paints selected rows its own way.
  struct TRowColours {
    QColor Text;
    QColor Background;
  };
  std::function<TRowColours(TDataSet& data)> OnRowColours;

  // The format of date-time cells (FormatDateTime's letters, by the process-wide settings); empty (the default):
  // the date only. Set it before the rows are read.
  void SetDateTimeFormat(const std::string& format) { FDateTimeFormat = format; }

  // A field of a row, as text, read without leaving the current record ("" for no such row or field).
  std::string RowFieldText(int row, const std::string& field);

  // Editable mode: a cell's edit puts the data set on the cell's row and into edit mode and sets the field;
  // leaving the row (SetCurrentRow to another one) posts the record first, and a post that fails keeps the
  // row current, still being edited. Off by default.
  void SetEditable(bool editable) { FEditable = editable; }
  bool Editable() const { return FEditable; }

  // Moves the data set to the record of a row (the last row: the data set's Last); an edited record is posted
  // first.
  void SetCurrentRow(int row);
  // The row of the data set's current record, or -1 when there is none (or, without record numbers, it is not
  // among the rows held).
  int CurrentRow() const { return FCurrentRow; }
  // Runs when CurrentRow() changes, with the new row.
  std::function<void(int row)> OnCurrentRowChanged;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 private:
  class TLink;
  struct TRow {
    TBookmark Bookmark;
    std::vector<QString> Cells;
    TRowColours Colours;
  };
  struct TBlock {
    std::vector<TRow> Rows;
    uint64_t Used = 0;
  };

  void Restart();
  void ReadCurrentRow();
  // search: a data set without record numbers reads blocks from the first until the current record is held.
  void FollowCurrentRecord(bool search = false);
  // The row, read with its block when it is not held (nullptr when it cannot be read now).
  const TRow* Row(int row);
  void ReadBlock(int block);
  void DropBlocksPast(int kept);
  // Places the data set on the row's record; the caller keeps the data set's controls quiet.
  void Seek(int row);
  bool CanRead() const;
  QString CellText(TField* field) const;
  bool Centred(int column) const;

  std::unique_ptr<TLink> FLink;
  std::vector<std::string> FEntries;
  std::vector<std::string> FFieldNames;
  std::vector<QString> FTitles;
  TRow FEditedRow;  // the current row while its record is edited and its block is not held
  std::map<int, TBlock> FBlocks;            // by block number
  // Bookmarks ordered byte by byte (a plain loop: the optimiser's view of vector's own <=> raises false overread
  // warnings in GCC 12).
  struct TBookmarkOrder {
    bool operator()(const TBookmark& a, const TBookmark& b) const {
      if (a.size() != b.size()) return a.size() < b.size();
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return a[i] < b[i];
      return false;
    }
  };
  std::map<TBookmark, int, TBookmarkOrder> FRowOfBookmark;  // the rows held, for a data set without record numbers
  uint64_t FUseClock = 0;
  int FCount = 0;
  bool FSeekByNumber = true;  // the data set takes record numbers (SetRecNo)
  std::vector<bool> FCentred;
  std::string FDateTimeFormat;
  std::string FSortField;
  bool FAscending = true;
  QIcon FSortImages[2];  // by column: dates, times and booleans show centred
  bool FReading = false;  // the model itself is moving the data set
  int FBlockSize = 50;
  int FCacheRows = 4000;
  int FCurrentRow = -1;
  bool FEditable = false;
};

// The colours of an import batch row, for the list captioned "Import Batch List" only (other lists: none):
// "Failed" white on red, "Removed" black on silver, other highlighted rows black on yellow, the rest black on
// white.
TDataSetModel::TRowColours ImportBatchColours(const std::string& caption, const std::string& status,
                                              bool highlighted);

}  // namespace norvex
