/*
 * Feeds report data from two kinds of pipeline and keeps a process-wide list of the published
 * ones, looked up by name. The database pipeline forwards to a dataset, converting names and text
 * between ANSI and UTF-8 and field types to the report's value kinds. The memory pipeline holds
 * its own rows: Edit or Append opens a pending row, SetFieldValue fills it, and Post stores it or
 * Cancel drops it. The list holds plain pointers and owns nothing.
 */
#include "platform/report/pipeline.h"

#include <mutex>

#include "platform/base/code_page.h"
#include "platform/dataset/dataset.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {

namespace {

// Guards gPublished. It is not recursive, so code holding it must not call another of the
// functions that lock it.
std::mutex gPublishedLock;
std::vector<TReportPipeline*> gPublished;

// Without ignoreCase the bytes must match exactly; otherwise both sides are converted to UTF-8
// before the comparison.
bool SameText(const std::string& a, const std::string& b, bool ignoreCase) {
  return ignoreCase ? AnsiSameText(AnsiToUTF8(a), AnsiToUTF8(b)) : a == b;
}

}  // namespace

// Takes the pipeline off the list so that no dangling pointer stays there; one that was never
// published is simply not found.
TReportPipeline::~TReportPipeline() { WithdrawReportPipeline(*this); }

// Publishing the same object again does nothing, while another object with a name in use is
// refused. Check and insertion share one lock, so two threads cannot both claim a name.
void PublishReportPipeline(TReportPipeline& pipeline) {
  std::lock_guard<std::mutex> guard(gPublishedLock);
  for (TReportPipeline* p : gPublished) {
    if (p == &pipeline) return;
    if (ReportSameName(p->Name(), pipeline.Name())) {
      throw EReportError("A pipeline named " + pipeline.Name() + " is already published");
    }
  }
  gPublished.push_back(&pipeline);
}

void WithdrawReportPipeline(TReportPipeline& pipeline) {
  std::lock_guard<std::mutex> guard(gPublishedLock);
  std::erase(gPublished, &pipeline);
}

// The lock covers only the search, so the caller must see to it that the pipeline outlives its use
// of the returned pointer.
TReportPipeline* FindReportPipeline(const std::string& name) {
  std::lock_guard<std::mutex> guard(gPublishedLock);
  for (TReportPipeline* p : gPublished) {
    if (ReportSameName(p->Name(), name)) return p;
  }
  return nullptr;
}

std::vector<std::string> PublishedReportPipelineNames() {
  std::lock_guard<std::mutex> guard(gPublishedLock);
  std::vector<std::string> names;
  for (TReportPipeline* p : gPublished) names.push_back(p->Name());
  return names;
}

// ---- TDBPipeline ----

TField* TDBPipeline::Field(const std::string& name) {
  TField* field = FDataSet.FindField(AnsiToUTF8(name));
  if (!field) throw EReportError("Pipeline " + Name() + " has no field " + name);
  return field;
}

void TDBPipeline::Open() { FDataSet.Open(); }
bool TDBPipeline::Active() const { return FDataSet.Active(); }
// A closed dataset counts as having no records and is not asked whether it is empty.
bool TDBPipeline::HasRecords() { return FDataSet.Active() && !FDataSet.IsEmpty(); }
void TDBPipeline::First() { FDataSet.First(); }
void TDBPipeline::Next() { FDataSet.Next(); }
bool TDBPipeline::Eof() { return FDataSet.Eof(); }

bool TDBPipeline::GetFieldValue(const std::string& name, TReportVariant& value) {
  TField* field = FDataSet.FindField(AnsiToUTF8(name));
  if (!field) return false;
  // Tested before the type, so an empty field of any type reads as Null rather than as a zero or
  // an empty text.
  if (field->IsNull()) {
    value = TReportVariant();
    return true;
  }
  switch (field->DataType()) {
    case ftBoolean:
      value = field->AsBoolean();
      break;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
      value = field->AsLargeInt();
      break;
    // The language has no date kind, so dates and times travel as a Double; SetFieldValue turns
    // them back by looking at the field's type.
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
      value = field->AsDateTime();
      break;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
      value = field->AsFloat();
      break;
    // Binary content is passed on byte for byte, without the code page conversion that text gets
    // below.
    case ftBlob: case ftGraphic: case ftTypedBinary: case ftBytes: case ftVarBytes:
      value = GetBlob(name);
      break;
    default:
      value = UTF8ToAnsi(field->AsString());
  }
  return true;
}

// The value's kind picks the setter. Only a Double also looks at the field, because it may stand
// for a number or a date-time.
void TDBPipeline::SetFieldValue(const std::string& name, const TReportVariant& value) {
  TField* field = Field(name);
  switch (value.Kind()) {
    case TReportVariant::Null: field->Clear(); break;
    case TReportVariant::Integer: field->SetAsLargeInt(value.AsInteger()); break;
    case TReportVariant::Double:
      switch (field->DataType()) {
        case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: field->SetAsDateTime(value.AsDouble()); break;
        default: field->SetAsFloat(value.AsDouble());
      }
      break;
    case TReportVariant::String: field->SetAsString(AnsiToUTF8(value.AsString())); break;
    case TReportVariant::Boolean: field->SetAsBoolean(value.AsBoolean()); break;
  }
}

std::string TDBPipeline::GetBlob(const std::string& name) {
  std::unique_ptr<TStream> stream = FDataSet.CreateBlobStream(Field(name), bmRead);
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void TDBPipeline::SetBlob(const std::string& name, const std::string& bytes) {
  std::unique_ptr<TStream> stream = FDataSet.CreateBlobStream(Field(name), bmWrite);
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

bool TDBPipeline::Locate(const std::string& field, const std::string& value, bool ignoreCase) {
  // Called for its error alone: an unknown field raises an EReportError naming the pipeline before
  // the dataset is searched.
  Field(field);
  return FDataSet.Locate(AnsiToUTF8(field), Variant(AnsiToUTF8(value)),
                         ignoreCase ? OptionBit(loCaseInsensitive) : TLocateOptions{0});
}

void TDBPipeline::Edit() { FDataSet.Edit(); }
void TDBPipeline::Append() { FDataSet.Append(); }
void TDBPipeline::Post() { FDataSet.Post(); }
void TDBPipeline::Cancel() { FDataSet.Cancel(); }

// ---- TMemoryPipeline ----

TMemoryPipeline::TMemoryPipeline(std::string name, std::vector<TColumn> columns)
    : TReportPipeline(std::move(name)), FColumns(std::move(columns)) {}

size_t TMemoryPipeline::Column(const std::string& name) const {
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (ReportSameName(FColumns[i].Name, name)) return i;
  }
  throw EReportError("Pipeline " + Name() + " has no field " + name);
}

// Null fits every column, and an Integer fits a Double column. Both callers then convert that
// Integer, so a Double column stores nothing but Double and Null.
void TMemoryPipeline::CheckKind(size_t column, const TReportVariant& value) const {
  const TReportVariant::TKind kind = FColumns[column].Kind;
  if (value.IsNull() || value.Kind() == kind) return;
  if (kind == TReportVariant::Double && value.Kind() == TReportVariant::Integer) return;
  throw EReportError("Field " + FColumns[column].Name + " of pipeline " + Name() + " holds " +
                     ReportKindName(kind) + ", not " + ReportKindName(value.Kind()));
}

// Also abandons an edit in progress. FPending may keep old values, but it is read only outside
// Browsing, and Edit and Append refill it first.
void TMemoryPipeline::Clear() {
  FRows.clear();
  FRow = 0;
  FState = Browsing;
}

// Missing values at the end become Null: two values for three columns leave the third empty. The
// row is stored after all checks, so a refused one changes nothing, and the current row does not
// move.
void TMemoryPipeline::AddRow(std::vector<TReportVariant> values) {
  if (values.size() > FColumns.size()) throw EReportError("More values than fields in pipeline " + Name());
  values.resize(FColumns.size());
  for (size_t i = 0; i < values.size(); ++i) {
    CheckKind(i, values[i]);
    if (FColumns[i].Kind == TReportVariant::Double && values[i].Kind() == TReportVariant::Integer) {
      values[i] = values[i].AsDouble();
    }
  }
  FRows.push_back(std::move(values));
}

// Reads stored rows only, not a pending edit. The reference ends when Clear runs or Post replaces
// that row.
const TReportVariant& TMemoryPipeline::Cell(size_t row, const std::string& column) const {
  if (row >= FRows.size()) throw EReportError("Row out of range in pipeline " + Name());
  return FRows[row][Column(column)];
}

// False means an unknown field only. With no current row a known field reads as Null, and during
// an edit the pending value is seen instead of the stored one.
bool TMemoryPipeline::GetFieldValue(const std::string& name, TReportVariant& value) {
  size_t column = 0;
  try {
    column = Column(name);
  } catch (const EReportError&) {
    return false;
  }
  if (FState != Browsing) {
    value = FPending[column];
  } else {
    value = FRow < FRows.size() ? FRows[FRow][column] : TReportVariant();
  }
  return true;
}

void TMemoryPipeline::SetFieldValue(const std::string& name, const TReportVariant& value) {
  const size_t column = Column(name);
  if (FState == Browsing) throw EReportError("Pipeline " + Name() + " is not in edit or insert mode");
  CheckKind(column, value);
  FPending[column] = FColumns[column].Kind == TReportVariant::Double && value.Kind() == TReportVariant::Integer
                         ? TReportVariant(value.AsDouble())
                         : value;
}

// Bytes live in String values; a Null passes the check too, and AsString turns it into an empty
// string.
std::string TMemoryPipeline::GetBlob(const std::string& name) {
  TReportVariant value;
  GetFieldValue(name, value);
  if (value.Kind() != TReportVariant::String && !value.IsNull()) throw EReportError("Field " + name + " holds no bytes");
  return value.AsString();
}

void TMemoryPipeline::SetBlob(const std::string& name, const std::string& bytes) { SetFieldValue(name, bytes); }

// Compares the displayed text, so a Double 2.0 is found by "2" and a Null by an empty value. The
// first match becomes the current row; without one the position stays.
bool TMemoryPipeline::Locate(const std::string& field, const std::string& value, bool ignoreCase) {
  const size_t column = Column(field);
  for (size_t i = 0; i < FRows.size(); ++i) {
    const TReportVariant& cell = FRows[i][column];
    if (SameText(cell.IsNull() ? std::string() : cell.ToText(), value, ignoreCase)) {
      FRow = i;
      return true;
    }
  }
  return false;
}

// A second call keeps the pending changes. With no current row, as in an empty pipeline, it starts
// a new row instead. Working on a copy lets Cancel simply drop it.
void TMemoryPipeline::Edit() {
  if (FState != Browsing) return;
  if (FRow >= FRows.size()) {
    Append();
    return;
  }
  FPending = FRows[FRow];
  FState = Editing;
}

void TMemoryPipeline::Append() {
  FPending.assign(FColumns.size(), TReportVariant());
  FState = Appending;
}

// An edited row is replaced in place; a new one goes to the end and becomes current, at index 3
// after three rows. While browsing it changes no row.
void TMemoryPipeline::Post() {
  if (FState == Editing) {
    FRows[FRow] = std::move(FPending);
  } else if (FState == Appending) {
    FRows.push_back(std::move(FPending));
    FRow = FRows.size() - 1;
  }
  FPending.clear();
  FState = Browsing;
}

// FRow is left alone, so the row that was current before Append is current again.
void TMemoryPipeline::Cancel() {
  FPending.clear();
  FState = Browsing;
}

}  // namespace norvex
