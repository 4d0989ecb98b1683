#pragma once

#include <string>
#include <vector>

#include "platform/report/language_value.h"
#include "platform/report/language_eval.h"

namespace norvex {

class TDataSet;
class TField;

// The rows a report reads (and the template store writes): a named cursor over fields. Text is 8-bit
// Windows-1252, as everywhere in the report platform; BLOBs are bytes.
class TReportPipeline : public TReportFieldSource {
 public:
  explicit TReportPipeline(std::string name) : FName(std::move(name)) {}
  ~TReportPipeline() override;
  TReportPipeline(const TReportPipeline&) = delete;
  TReportPipeline& operator=(const TReportPipeline&) = delete;

  const std::string& Name() const { return FName; }

  virtual void Open() = 0;
  virtual bool Active() const = 0;
  virtual bool HasRecords() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;

  // GetFieldValue (TReportFieldSource) reads a field of the current row; these raise EReportError for a
  // field that does not exist.
  virtual void SetFieldValue(const std::string& name, const TReportVariant& value) = 0;
  virtual std::string GetBlob(const std::string& name) = 0;
  virtual void SetBlob(const std::string& name, const std::string& bytes) = 0;
  // Moves to the first row whose field equals the text; answers whether one was found.
  virtual bool Locate(const std::string& field, const std::string& value, bool ignoreCase) = 0;

  virtual void Edit() = 0;
  virtual void Append() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;

 private:
  std::string FName;
};

// A pipeline over any data set. It neither owns nor opens the data set beyond Open.
class TDBPipeline : public TReportPipeline {
 public:
  TDBPipeline(std::string name, TDataSet& dataSet) : TReportPipeline(std::move(name)), FDataSet(dataSet) {}

  TDataSet& DataSet() { return FDataSet; }

  void Open() override;
  bool Active() const override;
  bool HasRecords() override;
  void First() override;
  void Next() override;
  bool Eof() override;
  bool GetFieldValue(const std::string& name, TReportVariant& value) override;
  void SetFieldValue(const std::string& name, const TReportVariant& value) override;
  std::string GetBlob(const std::string& name) override;
  void SetBlob(const std::string& name, const std::string& bytes) override;
  bool Locate(const std::string& field, const std::string& value, bool ignoreCase) override;
  void Edit() override;
  void Append() override;
  void Post() override;
  void Cancel() override;

 private:
  TField* Field(const std::string& name);
  TDataSet& FDataSet;
};

// Typed rows kept in memory (the box-label data, say).
class TMemoryPipeline : public TReportPipeline {
 public:
  struct TColumn {
    std::string Name;
    TReportVariant::TKind Kind;
  };

  TMemoryPipeline(std::string name, std::vector<TColumn> columns);

  const std::vector<TColumn>& Columns() const { return FColumns; }
  size_t RowCount() const { return FRows.size(); }
  // Empties the rows (also an unfinished edit).
  void Clear();
  // A whole row at once, values in column order (missing ones stay nothing). Raises EReportError when a
  // value's kind does not match its column.
  void AddRow(std::vector<TReportVariant> values);
  const TReportVariant& Cell(size_t row, const std::string& column) const;

  void Open() override { FActive = true; }
  bool Active() const override { return FActive; }
  bool HasRecords() override { return !FRows.empty(); }
  void First() override { FRow = 0; }
  void Next() override {
    if (FRow < FRows.size()) ++FRow;
  }
  bool Eof() override { return FRow >= FRows.size(); }
  bool GetFieldValue(const std::string& name, TReportVariant& value) override;
  void SetFieldValue(const std::string& name, const TReportVariant& value) override;
  std::string GetBlob(const std::string& name) override;
  void SetBlob(const std::string& name, const std::string& bytes) override;
  bool Locate(const std::string& field, const std::string& value, bool ignoreCase) override;
  void Edit() override;
  void Append() override;
  void Post() override;
  void Cancel() override;

 private:
  size_t Column(const std::string& name) const;
  void CheckKind(size_t column, const TReportVariant& value) const;

  std::vector<TColumn> FColumns;
  std::vector<std::vector<TReportVariant>> FRows;
  size_t FRow = 0;
  bool FActive = false;
  enum { Browsing, Editing, Appending } FState = Browsing;
  std::vector<TReportVariant> FPending;
};

// Pipelines published to report designers by name (ignoring case). A pipeline withdraws itself when it goes.
void PublishReportPipeline(TReportPipeline& pipeline);
void WithdrawReportPipeline(TReportPipeline& pipeline);
TReportPipeline* FindReportPipeline(const std::string& name);
// The names of the published pipelines, in the order they were published.
std::vector<std::string> PublishedReportPipelineNames();

}  // namespace norvex
