/*
 * Translates between the raw bytes a data set keeps for a field and the Variant, text or number a
 * caller works with. A typed read goes from Value through GetData, or GetNatural where the stored
 * form may differ, to the data set; a write goes from SetValue through Convert to SetData or
 * SetNatural. GetData answering false means null, and the Value methods turn that into a null
 * Variant. While a validation handler runs, GetData answers from the proposed value instead of the
 * data set. BLOB fields move their content through streams of the data set, and DefaultFieldClass
 * picks the function that creates the field object for a data type.
 */
#include "platform/dataset/field.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "engine/foundation/date_arith.h"
#include "platform/base/code_page.h"
#include "platform/dataset/dataset.h"

namespace norvex {

namespace {

std::string FieldErrorText(const char* format, const std::string& name) {
  std::string text(format);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

// Restores a field's validation value on every exit.
class TValidating {
 public:
  // Binds to the field's own members, so the change is visible to GetData at once. The flag is
  // kept apart from the value because a null pointer is itself meaningful: it stands for a null
  // being validated.
  TValidating(const void*& slot, bool& flag, const void* value) : FSlot(slot), FFlag(flag) {
    FSlot = value;
    FFlag = true;
  }
  // Also runs when the handler throws, so that GetData goes back to reading from the data set and
  // keeps no pointer to the caller's buffer.
  ~TValidating() {
    FSlot = nullptr;
    FFlag = false;
  }

 private:
  const void*& FSlot;
  bool& FFlag;
};

}  // namespace

// ---- TField ----

TField::TField(TComponent* owner, TFieldType dataType) : TComponent(owner), FDataType(dataType) {}

TField::~TField() {
  if (FDataSet) FDataSet->RemoveField(this);
}

// The old data set is checked before anything changes, so an exception from CheckInactive leaves
// the field where it was. FDataSet is not assigned here; the link is left to RemoveField and
// AddField.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) {
    FDataSet->CheckInactive();
    FDataSet->RemoveField(this);
  }
  if (dataSet) dataSet->AddField(this);
}

// Answers false for null, or when there is no data set. During validation a null `buffer` only
// asks whether there is a value; otherwise it must have room for DataSize() bytes.
bool TField::GetData(void* buffer) const {
  if (FIsValidating) {
    if (!FValidating) return false;
    if (buffer) std::memcpy(buffer, FValidating, static_cast<size_t>(DataSize()));
    return true;
  }
  return FDataSet && FDataSet->GetFieldData(const_cast<TField*>(this), buffer);
}

// Writing without a data set raises an error, while GetData merely answers null. A null `buffer`
// is passed on as it is.
void TField::SetData(const void* buffer) {
  if (!FDataSet) throw EDatabaseError(FieldErrorText("Field '%s' has no dataset", DisplayName()));
  FDataSet->SetFieldData(this, buffer);
}

// Reads the raw form into a scratch buffer of DataSize() bytes and has the data set convert it.
// The last argument of DataConvert gives the direction: false from raw to natural, true from
// natural to raw, as in SetNatural.
bool TField::GetNatural(void* buffer) const {
  if (!NeedsConversion()) return GetData(buffer);
  std::vector<uint8_t> raw(static_cast<size_t>(DataSize()));
  if (!GetData(raw.data())) return false;
  if (buffer) FDataSet->DataConvert(const_cast<TField*>(this), raw.data(), buffer, false);
  return true;
}

void TField::SetNatural(const void* buffer) {
  // A null pointer has no bytes to convert, so it goes straight to SetData.
  if (!buffer || !NeedsConversion()) {
    SetData(buffer);
    return;
  }
  if (!FDataSet) throw EDatabaseError(FieldErrorText("Field '%s' has no dataset", DisplayName()));
  std::vector<uint8_t> raw(static_cast<size_t>(DataSize()), 0);
  FDataSet->DataConvert(this, buffer, raw.data(), true);
  SetData(raw.data());
}

// `buffer` must be in the raw form, because the handler's reads through GetNatural convert it
// again. An exception from the handler reaches the caller, which is how a value is refused.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  TValidating scope(FValidating, FIsValidating, buffer);
  OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::InvalidValue(const std::string& text) const {
  throw EDatabaseError("'" + text + "' is not a valid value for field '" + DisplayName() + "'");
}

// Turns a failed conversion into an EDatabaseError that names the field. InvalidValue always
// throws, so no path ends without a value.
Variant TField::Convert(const Variant& value, TVarType type) const {
  try {
    return value.ConvertTo(type);
  } catch (const EVariantError&) {
    std::string text;
    try {
      text = value.AsString();
    } catch (const EVariantError&) {
      // The value may have no text form either, an array for instance; the message then quotes its
      // type name.
      text = VarTypeName(value.VarType());
    }
    InvalidValue(text);
  }
}

// Null reads as an empty string here, and as 0 or false in the getters below. A caller that must
// tell null from zero has to look at Value or IsNull.
std::string TField::AsString() const {
  const Variant value = Value();
  return value.IsNull() ? std::string() : value.AsString();
}

int32_t TField::AsInteger() const {
  const Variant value = Value();
  return value.IsNull() ? 0 : value.AsInteger();
}

int64_t TField::AsLargeInt() const {
  const Variant value = Value();
  return value.IsNull() ? 0 : value.AsInt64();
}

double TField::AsFloat() const {
  const Variant value = Value();
  return value.IsNull() ? 0 : value.AsDouble();
}

Currency TField::AsCurrency() const {
  const Variant value = Value();
  return value.IsNull() ? 0 : value.AsCurrency();
}

bool TField::AsBoolean() const {
  const Variant value = Value();
  return value.IsNull() ? false : value.AsBoolean();
}

double TField::AsDateTime() const {
  const Variant value = Value();
  return value.IsNull() ? 0 : value.AsDate();
}

Variant TField::OldValue() const {
  if (!FDataSet) return Variant::Null();
  return FDataSet->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const {
  if (!FDataSet) return Variant::Null();
  return FDataSet->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

// Without a data set the value is dropped silently, unlike in SetData.
void TField::SetNewValue(const Variant& value) {
  if (FDataSet) FDataSet->SetStateFieldValue(dsNewValue, this, value);
}

// ---- Text ----

TStringField::TStringField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {
  SetSize(20);
  FFixedChar = dataType == ftFixedChar;
}

std::string TStringField::AsString() const {
  // One zero byte more than the data set fills, so the text is terminated even when it takes up
  // the whole buffer. The text ends at the first zero or at DataSize().
  std::vector<char> raw(static_cast<size_t>(DataSize()) + 1, 0);
  if (!GetData(raw.data())) return std::string();
  return AnsiToUTF8(std::string(raw.data(), strnlen(raw.data(), static_cast<size_t>(DataSize()))));
}

void TStringField::SetAsString(const std::string& value) {
  std::string text = UTF8ToAnsi(value);
  // The limit counts bytes after the conversion from UTF-8: with a Size of 20, a text of 25 bytes
  // keeps its first 20. The rest of the buffer stays zero, which is where AsString finds the end.
  if (text.size() > static_cast<size_t>(Size())) text.resize(static_cast<size_t>(Size()));
  std::vector<char> raw(static_cast<size_t>(DataSize()), 0);
  std::memcpy(raw.data(), text.data(), text.size());
  SetData(raw.data());
}

Variant TStringField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsString());
}

void TStringField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
  } else if (value.VarType() == varBytes) {
    // Bytes are taken as text already in the ANSI code page; they become UTF-8 first because
    // SetAsString expects that and converts back.
    SetAsString(AnsiToUTF8(value.AsBytes()));
  } else {
    SetAsString(Convert(value, varString).AsString());
  }
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner, ftGuid) { SetSize(38); }

void TGuidField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  const std::string text = Convert(value, varString).AsString();
  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
  bool valid = text.size() == 38 && text.front() == '{' && text.back() == '}';
  // Runs only once the length is known to be 38, so each index is valid. Between the braces at 0
  // and 37, dashes stand at 9, 14, 19 and 24, which leaves groups of 8, 4, 4, 4 and 12 hex digits.
  for (size_t i = 1; valid && i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    valid = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  if (!valid) InvalidValue(text);
  SetAsString(text);
}

// ---- Integers ----

TIntegerField::TIntegerField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}

// These widths must agree with the bytes that Value and SetValue copy; their 8-byte buffers hold
// the widest case.
int32_t TIntegerField::DataSize() const {
  switch (DataType()) {
    case ftSmallint:
    case ftWord: return 2;
    case ftLargeint: return 8;
    default: return 4;
  }
}

Variant TIntegerField::Value() const {
  uint8_t raw[8] = {};
  if (!GetData(raw)) return Variant::Null();
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, raw, 2);
      return Variant::FromSmallint(v);
    }
    // Signedness matters: the bytes FF FF give 65535 here, but -1 as a ftSmallint.
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, raw, 2);
      return Variant::FromWord(v);
    }
    case ftLargeint: {
      int64_t v;
      std::memcpy(&v, raw, 8);
      return Variant(v);
    }
    default: {
      int32_t v;
      std::memcpy(&v, raw, 4);
      return Variant(v);
    }
  }
}

void TIntegerField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  uint8_t raw[8] = {};
  switch (DataType()) {
    case ftSmallint: {
      // Convert goes to the field's own type first, so a value that the conversion refuses raises
      // an error before the cast narrows it.
      const auto v = static_cast<int16_t>(Convert(value, varSmallint).AsInteger());
      std::memcpy(raw, &v, 2);
      break;
    }
    case ftWord: {
      const auto v = static_cast<uint16_t>(Convert(value, varWord).AsInteger());
      std::memcpy(raw, &v, 2);
      break;
    }
    case ftLargeint: {
      const int64_t v = Convert(value, varInt64).AsInt64();
      std::memcpy(raw, &v, 8);
      break;
    }
    default: {
      const int32_t v = Convert(value, varInteger).AsInteger();
      std::memcpy(raw, &v, 4);
      break;
    }
  }
  SetData(raw);
}

// ---- Boolean ----

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}

// A boolean takes two bytes in the buffer. A word other than 0 reads as true, while SetValue
// writes 1.
Variant TBooleanField::Value() const {
  uint16_t word = 0;
  if (!GetData(&word)) return Variant::Null();
  return Variant(word != 0);
}

void TBooleanField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  const uint16_t word = Convert(value, varBoolean).AsBoolean() ? 1 : 0;
  SetData(&word);
}

std::string TBooleanField::AsString() const {
  const Variant value = Value();
  if (value.IsNull()) return std::string();
  return value.AsBoolean() ? "True" : "False";
}

// ---- Floats ----

TFloatField::TFloatField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}

Variant TFloatField::Value() const {
  double v = 0;
  if (!GetData(&v)) return Variant::Null();
  return Variant(v);
}

void TFloatField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  const double v = Convert(value, varDouble).AsDouble();
  SetData(&v);
}

// The buffer holds a double, as in TFloatField; only the Variant handed out is currency. Null is
// returned before the conversion.
Variant TCurrencyField::Value() const {
  const Variant value = TFloatField::Value();
  return value.IsNull() ? value : Convert(value, varCurrency);
}

TBCDField::TBCDField(TComponent* owner) : TField(owner, ftBCD) { SetSize(4); }

// Currency is the natural form of this field, so the data set converts whenever NeedsConversion
// says that the stored form differs.
Variant TBCDField::Value() const {
  Currency v = 0;
  if (!GetNatural(&v)) return Variant::Null();
  return Variant::FromCurrency(v);
}

void TBCDField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  const Currency v = Convert(value, varCurrency).AsCurrency();
  SetNatural(&v);
}

// ---- Dates and times ----

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}

Variant TDateTimeField::Value() const {
  double v = 0;
  if (!GetNatural(&v)) return Variant::Null();
  return Variant::FromDate(v);
}

void TDateTimeField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  const double v = Convert(value, varDate).AsDate();
  // Day 0 is what the conversion gives for a value outside every calendar date.
  if (FloatToDateTime(v).Date == 0) InvalidValue(Convert(value, varString).AsString());
  // Reached only after the calendar check, so a refused date leaves the stored value as it was.
  SetNatural(&v);
}

std::string TDateTimeField::AsString() const {
  const Variant value = Value();
  return value.IsNull() ? std::string() : value.AsString();
}

// ---- Bytes ----

TBytesField::TBytesField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) { SetSize(16); }

Variant TBytesField::Value() const {
  std::string raw(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(raw.data())) return Variant::Null();
  return Variant::ByteArray(raw);
}

void TBytesField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  std::string bytes;
  if (value.IsArray()) {
    // An array that cannot be taken as bytes is refused with a fixed word in place of the value's
    // text.
    if (!value.TryByteArray(bytes)) InvalidValue("array");
  } else {
    bytes = Convert(value, varBytes).AsBytes();
  }
  // Fits the value to the field's width: with a DataSize() of 16, 3 bytes gain 13 zeros and 20
  // bytes lose the last 4. Value therefore returns the padding too.
  bytes.resize(static_cast<size_t>(DataSize()), '\0');
  SetData(bytes.data());
}

// Passes on all DataSize() bytes and does not stop at the first zero, unlike
// TStringField::AsString.
std::string TBytesField::AsString() const {
  std::string raw(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(raw.data())) return std::string();
  return AnsiToUTF8(raw);
}

// ---- BLOBs ----

TBlobField::TBlobField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}

std::string TBlobField::AsBytes() const {
  if (!DataSet()) return std::string();
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  std::string bytes;
  char chunk[4096];
  // Reads in chunks until the stream gives nothing more, so the length need not be known
  // beforehand.
  for (;;) {
    const int64_t got = stream->Read(chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

// With no bytes the stream is still opened for writing and released with nothing written; Clear
// relies on this to empty the field. The stream is destroyed when the method returns.
void TBlobField::SetAsBytes(const std::string& bytes) {
  if (!DataSet()) throw EDatabaseError(FieldErrorText("Field '%s' has no dataset", DisplayName()));
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TBlobField::Clear() { SetAsBytes(std::string()); }

Variant TBlobField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromBytes(AsBytes());
}

void TBlobField::SetValue(const Variant& value) {
  if (value.IsNull() || value.IsEmpty()) {
    Clear();
    return;
  }
  std::string bytes;
  // An array of bytes is taken directly; anything else, including an array that TryByteArray
  // rejects, goes through Convert. The length is kept as given, with no padding as in TBytesField.
  if (!(value.IsArray() && value.TryByteArray(bytes))) bytes = Convert(value, varBytes).AsBytes();
  SetAsBytes(bytes);
}

// The bytes pass as text unchanged, without a code page conversion; TMemoField converts in both
// directions.
std::string TBlobField::AsString() const { return AsBytes(); }
void TBlobField::SetAsString(const std::string& value) { SetAsBytes(value); }

// Gives text where TBlobField::Value gives bytes.
Variant TMemoField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant(AsString());
}

std::string TMemoField::AsString() const { return AnsiToUTF8(AsBytes()); }
void TMemoField::SetAsString(const std::string& value) { SetAsBytes(UTF8ToAnsi(value)); }

// ---- Field classes ----

namespace {

// Gives every class the same plain function signature; T must be constructible from the owner
// alone.
template <typename T>
TField* Make(TComponent* owner) {
  return new T(owner);
}

// The data type is a template argument because the resulting function can take only the owner.
template <TFieldType type>
TField* MakeBlob(TComponent* owner) {
  return new TBlobField(owner, type);
}

// Passes the type explicitly, since Make would leave the constructor to its default.
TField* MakeFixedChar(TComponent* owner) { return new TStringField(owner, ftFixedChar); }
TField* MakeCurrency(TComponent* owner) { return new TCurrencyField(owner); }

}  // namespace

// Returns a function and creates nothing yet. A type without a field class gives nullptr, so the
// caller must test the result before calling it.
TFieldClass DefaultFieldClass(TFieldType type) {
  switch (type) {
    case ftString: return &Make<TStringField>;
    case ftFixedChar: return &MakeFixedChar;
    case ftWideString: return &Make<TWideStringField>;
    case ftGuid: return &Make<TGuidField>;
    case ftSmallint: return &Make<TSmallintField>;
    case ftInteger: return &Make<TIntegerField>;
    case ftWord: return &Make<TWordField>;
    case ftAutoInc: return &Make<TAutoIncField>;
    case ftLargeint: return &Make<TLargeintField>;
    case ftBoolean: return &Make<TBooleanField>;
    case ftFloat: return &Make<TFloatField>;
    case ftCurrency: return &MakeCurrency;
    case ftBCD: return &Make<TBCDField>;
    case ftDate: return &Make<TDateField>;
    case ftTime: return &Make<TTimeField>;
    case ftDateTime: return &Make<TDateTimeField>;
    case ftBytes: return &Make<TBytesField>;
    case ftVarBytes: return &Make<TVarBytesField>;
    case ftBlob: return &MakeBlob<ftBlob>;
    case ftMemo: return &Make<TMemoField>;
    case ftGraphic: return &Make<TGraphicField>;
    case ftFmtMemo: return &MakeBlob<ftFmtMemo>;
    case ftParadoxOle: return &MakeBlob<ftParadoxOle>;
    case ftDBaseOle: return &MakeBlob<ftDBaseOle>;
    case ftTypedBinary: return &MakeBlob<ftTypedBinary>;
    default: return nullptr;
  }
}

}  // namespace norvex
