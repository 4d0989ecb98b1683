/*
 * Keeps parameter values as variants and moves them between typed accessors, raw typed buffers,
 * native parameter buffers and a stream form. Items of one collection that share a name stand for
 * one parameter: type, value and null state go through ParamRef to a single item, cached until the
 * collection's generation changes. On the way out GetNativeBuffer sizes every item, then has each
 * one write its slot; on the way in PutNativeBuffer and ReadData rebuild the collection, setting
 * name, type and value in that order. Setting a type normally drops the value, so the type has to
 * come first.
 */
#include "engine/components/params.h"

#include <cstring>

#include "engine/components/type_maps.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/param_blocks.h"
#include "platform/base/code_page.h"
#include "platform/base/currency_bcd.h"

namespace norvex {

namespace {

// Longest 8-bit text that travels as a string; longer text goes as a memo BLOB.
constexpr size_t kMaxStringParam = 512;
// Longest name in a definition.
constexpr size_t kMaxParamName = 60;

bool IsStringKind(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid; }

// The variant kind a field type holds while a designer converts values; varEmpty for none.
TVarType FieldTypeVarType(TFieldType t) {
  switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary: return varBytes;
    case ftSmallint: return varSmallint;
    case ftInteger:
    case ftAutoInc: return varInteger;
    case ftWord: return varWord;
    case ftBoolean: return varBoolean;
    case ftFloat: return varDouble;
    case ftCurrency:
    case ftBCD: return varCurrency;
    case ftDate:
    case ftTime:
    case ftDateTime: return varDate;
    case ftLargeint: return varInt64;
    default: return varEmpty;
  }
}

// The field type a value takes when the parameter has none.
TFieldType VarTypeFieldType(TVarType t) {
  switch (t) {
    case varSmallint:
    case varByte: return ftSmallint;
    case varInteger:
    case varLongWord: return ftInteger;
    case varSingle:
    case varDouble: return ftFloat;
    case varCurrency: return ftBCD;
    case varDate: return ftDateTime;
    case varString:
    case varBytes: return ftString;
    case varBoolean: return ftBoolean;
    case varWord: return ftWord;
    case varInt64: return ftLargeint;
    default: return ftUnknown;
  }
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Text of blanks only has no first character to keep; without this exit the substr below would
  // start at npos and throw.
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The names of a ";"-separated list, each trimmed.
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> list;
  size_t start = 0;
  // "a; b;" gives "a" and "b": the pass with start 5, equal to the size, yields an empty name that
  // is skipped, and start 6 ends the loop. Start never passes the size inside the loop, which
  // substr requires.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = Trim(names.substr(start, end - start));
    if (!name.empty()) list.push_back(name);
    start = end + 1;
  }
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TNORVEXParam

TNORVEXParam::TNORVEXParam(TCollection* collection) : TNamedCollectionItem(collection) {}

// Null when the item is in no collection or in one of another class; callers that can run outside
// a collection test for that.
TNORVEXParams* TNORVEXParam::Params() const { return dynamic_cast<TNORVEXParams*>(Collection()); }

// Finds the item that holds the state for this name. For "x = :a AND y = :a" the collection has
// two items named a, and both resolve to the one FindParam returns, so a value set through either
// is seen by both. An item without a name or collection stands for itself.
TNORVEXParam* TNORVEXParam::ParamRef() const {
  TNORVEXParams* params = Params();
  auto* self = const_cast<TNORVEXParam*>(this);
  if (params == nullptr || Name().empty()) return self;
  // The cached pointer is only good for the generation it was found in; after a change in the
  // collection the item behind it may be renamed or gone, so it is looked up again.
  if (FParamRef == nullptr || FRefGeneration != params->FGeneration) {
    TNORVEXParam* found = params->FindParam(Name());
    FParamRef = found != nullptr ? found : self;
    FRefGeneration = params->FGeneration;
  }
  return FParamRef;
}

// Changes the type of the shared item and, outside a designer, always clears its value. Callers
// that set both must therefore set the type first. The bound flag is left as it was.
void TNORVEXParam::SetDataType(TFieldType type) {
  TNORVEXParam* ref = ParamRef();
  ref->FDataType = type;
  const TNORVEXParams* params = Params();
  const bool designing = params != nullptr && params->FOwner != nullptr && params->FOwner->Designing();
  // Only under an owner in design mode does a value survive a type change, converted to the new
  // type's variant kind. For example, an integer value under a new ftFloat type is converted to
  // varDouble.
  if (designing && !ref->IsNull()) {
    const TVarType kind = FieldTypeVarType(type);
    if (kind != varEmpty) {
      try {
        ref->FData = ref->FData.ConvertTo(kind);
        return;
      } catch (const EVariantError&) {
        // Not convertible: the value goes, as for a type without a value kind.
      }
    }
  }
  ref->Clear();
}

// An empty variant makes the parameter null and unbound, while a null variant makes it null but
// bound. The value's own kind decides the type only while the type is ftUnknown; a type already
// set stays, even if the variant is of another kind.
void TNORVEXParam::SetValue(const Variant& value) {
  TNORVEXParam* ref = ParamRef();
  ref->FBound = !value.IsEmpty();
  ref->FNull = value.IsEmpty() || value.IsNull();
  if (ref->FDataType == ftUnknown) ref->FDataType = VarTypeFieldType(value.VarType());
  ref->FData = value;
}

// Both the flag and the variant are consulted, since a null or empty variant counts as null
// whatever the flag says.
bool TNORVEXParam::IsNull() const {
  const TNORVEXParam* ref = ParamRef();
  return ref->FNull || ref->FData.IsNull() || ref->FData.IsEmpty();
}

// Drops the value but keeps type and bound flag, so a parameter can be bound to null. ReadData
// relies on this when it applies the null flag.
void TNORVEXParam::Clear() {
  TNORVEXParam* ref = ParamRef();
  ref->FNull = true;
  ref->FData = Variant();
}

bool TNORVEXParam::IsEqual(const TNORVEXParam& other) const {
  const Variant a = Value();
  const Variant b = other.Value();
  // Kinds are compared before values, so an integer 1 and a double 1.0 are different here. Two
  // empty values skip the variant comparison and are decided by name, type and flags.
  if (a.VarType() != b.VarType()) return false;
  if (!a.IsEmpty() && !(a == b)) return false;
  return Name() == other.Name() && DataType() == other.DataType() && IsNull() == other.IsNull() &&
         Bound() == other.Bound();
}

// The typed readers return false, zero or an empty string for null instead of converting the
// variant. GetData relies on this to write zeros for a null number without a test of its own.
bool TNORVEXParam::AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
double TNORVEXParam::AsFloat() const { return IsNull() ? 0.0 : Value().AsDouble(); }
Currency TNORVEXParam::AsCurrency() const { return IsNull() ? 0 : Value().AsCurrency(); }
Currency TNORVEXParam::AsBCD() const { return AsCurrency(); }
int32_t TNORVEXParam::AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
int64_t TNORVEXParam::AsLargeInt() const { return IsNull() ? 0 : Value().AsInt64(); }
double TNORVEXParam::AsDateTime() const { return IsNull() ? 0.0 : Value().AsDate(); }
std::string TNORVEXParam::AsBlob() const { return IsNull() ? std::string() : Value().AsBytes(); }

std::string TNORVEXParam::AsString() const {
  if (IsNull()) return {};
  if (DataType() == ftBoolean) return Value().AsBoolean() ? "True" : "False";
  return Value().AsString();
}

// Gives the text as stored bytes in the code page, where AsString uses the variant's string form.
// Sizes, raw buffers and streams are built on these bytes, so lengths count 8-bit characters.
std::string TNORVEXParam::AnsiText() const {
  if (IsNull()) return {};
  if (DataType() == ftBoolean) return Value().AsBoolean() ? "True" : "False";
  return Value().AsBytes();
}

// The typed setters write the type field directly, because SetDataType would also clear or convert
// a value that is about to be replaced. With the type already known, SetValue does not derive one
// from the variant.
void TNORVEXParam::SetAsBoolean(bool value) {
  FDataType = ftBoolean;
  SetValue(Variant(value));
}
void TNORVEXParam::SetAsFloat(double value) {
  FDataType = ftFloat;
  SetValue(Variant(value));
}
void TNORVEXParam::SetAsCurrency(Currency value) {
  FDataType = ftCurrency;
  SetValue(Variant::FromCurrency(value));
}
void TNORVEXParam::SetAsBCD(Currency value) {
  FDataType = ftBCD;
  SetValue(Variant::FromCurrency(value));
}
void TNORVEXParam::SetAsInteger(int32_t value) {
  FDataType = ftInteger;
  SetValue(Variant(value));
}
// The full 32-bit value is stored, as in SetAsWord; narrowing to 16 bits happens only when GetData
// writes it out.
void TNORVEXParam::SetAsSmallInt(int32_t value) {
  FDataType = ftSmallint;
  SetValue(Variant(value));
}
void TNORVEXParam::SetAsWord(int32_t value) {
  FDataType = ftWord;
  SetValue(Variant(value));
}
void TNORVEXParam::SetAsLargeInt(int64_t value) {
  FDataType = ftLargeint;
  SetValue(Variant(value));
}
void TNORVEXParam::SetAsDateTime(double value) {
  FDataType = ftDateTime;
  SetValue(Variant::FromDate(value));
}
void TNORVEXParam::SetAsDate(double value) {
  FDataType = ftDate;
  SetValue(Variant::FromDate(value));
}
void TNORVEXParam::SetAsTime(double value) {
  FDataType = ftTime;
  SetValue(Variant::FromDate(value));
}
// Text arrives as UTF-8 and is stored in the code page, which is the form AnsiText hands to the
// native buffers.
void TNORVEXParam::SetAsString(const std::string& value) {
  FDataType = ftString;
  SetValue(Variant::FromBytes(UTF8ToAnsi(value)));
}
void TNORVEXParam::SetAsMemo(const std::string& value) {
  FDataType = ftMemo;
  SetValue(Variant::FromBytes(UTF8ToAnsi(value)));
}
void TNORVEXParam::SetAsBlob(const std::string& bytes) {
  FDataType = ftBlob;
  SetValue(Variant::FromBytes(bytes));
}
// Leaves a known type alone; a parameter still of ftUnknown becomes ftString, because the value is
// of kind varBytes.
void TNORVEXParam::SetText(const std::string& value) { SetValue(Variant::FromBytes(UTF8ToAnsi(value))); }

// Always throws, through the collection when there is one so that the message carries the owner's
// name. The type switches depend on this: their default branches have nothing after the call.
void TNORVEXParam::TypeError() const {
  const std::string name = Name();
  const TNORVEXParams* params = Params();
  const std::string message = DataType() == ftUnknown ? "Field '" + name + "' is of an unknown type"
                                                      : "Field '" + name + "' is of an unsupported type";
  if (params != nullptr) params->Error(message);
  throw EDatabaseError(message);
}

// Tells how many bytes GetData will write for the current type and value, so the two must change
// together. Text counts its closing zero: "abc" needs 4 bytes. BLOB types count only their bytes,
// and null bytes count 0.
int64_t TNORVEXParam::GetDataSize() const {
  const TFieldType type = DataType();
  if (IsStringKind(type)) return static_cast<int64_t>(AnsiText().size()) + 1;
  if (IsBlobFieldType(type)) return static_cast<int64_t>(AsBlob().size());
  switch (type) {
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint: return 8;
    case ftBCD: return sizeof(TBcd);
    case ftBytes:
    case ftVarBytes: {
      std::string bytes;
      return !IsNull() && Value().TryByteArray(bytes) ? static_cast<int64_t>(bytes.size()) : 0;
    }
    default: TypeError();
  }
}

// The buffer must have room for GetDataSize bytes; nothing is checked here. A null value still
// writes its zero form, or an empty string, so the caller has to record nullness separately.
void TNORVEXParam::GetData(uint8_t* buffer) const {
  const TFieldType type = DataType();
  if (IsStringKind(type)) {
    const std::string text = AnsiText();
    std::memcpy(buffer, text.data(), text.size());
    // The closing zero is the extra byte GetDataSize adds, and GetNativeData finds the end of the
    // text by it.
    buffer[text.size()] = 0;
    return;
  }
  if (IsBlobFieldType(type)) {
    const std::string bytes = AsBlob();
    std::memcpy(buffer, bytes.data(), bytes.size());
    return;
  }
  const bool null = IsNull();
  switch (type) {
    case ftSmallint: PutI16(buffer, null ? 0 : static_cast<int16_t>(Value().ConvertTo(varSmallint).AsInteger())); break;
    case ftWord: PutU16(buffer, null ? 0 : static_cast<uint16_t>(Value().ConvertTo(varWord).AsInteger())); break;
    case ftBoolean: PutU16(buffer, AsBoolean() ? 1 : 0); break;
    case ftInteger:
    case ftAutoInc: PutI32(buffer, AsInteger()); break;
    case ftFloat:
    case ftCurrency: PutF64(buffer, AsFloat()); break;
    case ftLargeint: PutI64(buffer, AsLargeInt()); break;
    case ftBCD: {
      // The value goes out with 4 decimals, matching the DataDecimals that GetNativeBuffer puts in
      // the definition of a BCD parameter.
      const TBcd bcd = CurrToBCD(AsBCD(), 32, 4);
      std::memcpy(buffer, &bcd, sizeof(bcd));
      break;
    }
    // Date and time each take one half of the split date-time as a 32-bit number; ftDateTime below
    // joins both halves into one 8-byte timestamp.
    case ftDate: PutI32(buffer, FloatToDateTime(AsDateTime()).Date); break;
    case ftTime: PutI32(buffer, FloatToDateTime(AsDateTime()).Time); break;
    case ftDateTime: PutF64(buffer, DateTimeToTimestamp(FloatToDateTime(AsDateTime()))); break;
    case ftBytes:
    case ftVarBytes: {
      std::string bytes;
      if (!null && Value().TryByteArray(bytes)) std::memcpy(buffer, bytes.data(), bytes.size());
      break;
    }
    default: TypeError();
  }
}

// Reads the form GetData writes, according to the type already set, so the type must be set
// before. At most size bytes are read.
void TNORVEXParam::SetData(const uint8_t* buffer, size_t size) {
  const TFieldType type = DataType();
  // Each fixed-size type calls this before it reads, so a short buffer ends in an exception and
  // the old value stays in place.
  auto need = [&](size_t bytes) {
    if (size < bytes) {
      const std::string message = "Value of parameter '" + Name() + "' is cut short";
      if (Params() != nullptr) Params()->Error(message);
      throw EDatabaseError(message);
    }
  };
  if (IsStringKind(type)) {
    // Text ends at the first zero byte or, without one, at the given size: "ab" followed by two
    // zeros in 4 bytes gives two characters. The search is bounded, so an unterminated buffer is
    // not read past its end.
    const void* zero = std::memchr(buffer, 0, size);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - buffer) : size;
    SetValue(Variant::FromBytes(std::string(reinterpret_cast<const char*>(buffer), length)));
    return;
  }
  if (IsBlobFieldType(type)) {
    SetValue(Variant::FromBytes(std::string(reinterpret_cast<const char*>(buffer), size)));
    return;
  }
  switch (type) {
    case ftSmallint: need(2); SetValue(Variant::FromSmallint(GetI16(buffer))); break;
    case ftWord: need(2); SetValue(Variant::FromWord(GetU16(buffer))); break;
    case ftBoolean: need(2); SetValue(Variant(GetU16(buffer) != 0)); break;
    case ftInteger:
    case ftAutoInc: need(4); SetValue(Variant(GetI32(buffer))); break;
    case ftFloat:
    case ftCurrency: need(8); SetValue(Variant(GetF64(buffer))); break;
    case ftLargeint: need(8); SetValue(Variant(GetI64(buffer))); break;
    case ftBCD: {
      need(sizeof(TBcd));
      TBcd bcd;
      std::memcpy(&bcd, buffer, sizeof(bcd));
      Currency value;
      // A conversion failure is turned into an EDatabaseError that names the parameter; the value
      // is assigned only after the conversion has succeeded.
      try {
        value = TBCDToCurr(bcd);
      } catch (const Exception& e) {
        const std::string message = "Value of parameter '" + Name() + "' is not a decimal";
        if (Params() != nullptr) Params()->Error(message);
        throw EDatabaseError(message);
      }
      SetValue(Variant::FromCurrency(value));
      break;
    }
    case ftDate: need(4); SetValue(Variant::FromDate(DateTimeToFloat({GetI32(buffer), 0}))); break;
    // The stored number is only a time of day, so it is paired with DateTimeZeroDay to make a full
    // date-time; ftDate above does the opposite and uses time 0.
    case ftTime: need(4); SetValue(Variant::FromDate(DateTimeToFloat({DateTimeZeroDay, GetI32(buffer)}))); break;
    case ftDateTime: need(8); SetValue(Variant::FromDate(DateTimeToFloat(TimestampToDateTime(GetF64(buffer))))); break;
    case ftBytes:
    case ftVarBytes: break;  // bytes come back without a value
    default: TypeError();
  }
}

void TNORVEXParam::SetBlobData(const uint8_t* buffer, size_t size) {
  // An empty BLOB may come with a null pointer, as from PutNativeData with length 0, so the string
  // is not built from the buffer then.
  SetAsBlob(size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(buffer), size));
}

// Text of 512 bytes still travels as a string; 513 bytes go as a memo BLOB. The native type,
// subtype and size all ask this, so a definition always agrees with its slot. ftGuid never takes
// the BLOB route.
bool TNORVEXParam::IsLongString() const {
  const TFieldType type = DataType();
  return (type == ftString || type == ftFixedChar || type == ftWideString) && AnsiText().size() > kMaxStringParam;
}

uint8_t TNORVEXParam::GetNativeDataType() const {
  if (IsLongString()) return NORVEX_BLOB;
  TNORVEXNativeDataType type;
  TNORVEXNativeSubType sub;
  FieldTypeToNative(DataType(), type, sub);
  return type;
}

uint8_t TNORVEXParam::GetNativeSubType() const {
  if (IsLongString()) return NORVEX_SUBTYPE_MEMO;
  TNORVEXNativeDataType type;
  TNORVEXNativeSubType sub;
  FieldTypeToNative(DataType(), type, sub);
  return sub;
}

int64_t TNORVEXParam::GetNativeDataSize() const {
  const TFieldType type = DataType();
  // A BLOB slot has a fixed size whatever the value's length: 4 bytes for the length and 4 for the
  // handle. The bytes themselves are kept outside the slot.
  if (IsBlobFieldType(type) || IsLongString()) return 8;
  // Types with a native form: the fixed sizes, texts and bytes; the rest fail here.
  return GetDataSize();
}

void TNORVEXParam::SetNativeDataType(uint8_t dataType, uint8_t subType) {
  // The parameter map: bytes types are not refined, and the structured types have no parameter form.
  TFieldType type = dataType == NORVEX_BYTES      ? ftBytes
                    : dataType == NORVEX_VARBYTES ? ftVarBytes
                                                  : NativeToFieldType(dataType, subType);
  if (type >= ftADT && type <= ftDataSet) type = ftUnknown;
  SetDataType(type);
}

// Writes one slot: a flag byte, 1 for a value and 0 for none, followed by the value. The caller
// must pass a zeroed slot of GetNativeDataSize plus 1 bytes, since a null value returns without
// touching the flag.
void TNORVEXParam::GetNativeData(uint8_t* slot, TNORVEXNativeParams& buffer, uint16_t offset) const {
  const uint8_t nativeType = GetNativeDataType();
  const bool null = IsNull();
  if (nativeType == NORVEX_BLOB) {
    // Long text arrives here too and is sent as it stands, trailing blanks included; only text
    // that travels as a string is trimmed.
    std::string bytes = IsStringKind(DataType()) ? AnsiText() : AsBlob();
    PutU32(slot + 1, static_cast<uint32_t>(bytes.size()));
    PutU32(slot + 5, 0);  // the handle, written when the buffer is complete
    buffer.AddBlob(std::move(bytes), offset);
    slot[0] = null ? 0 : 1;
    return;
  }
  GetData(slot + 1);
  if (null) return;
  if (nativeType == NORVEX_STRING && GetNativeSubType() != NORVEX_SUBTYPE_FIXEDCHAR) {
    // Trailing blanks are cut; text of blanks only is no value.
    char* text = reinterpret_cast<char*>(slot + 1);
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
    // "ab" with two trailing blanks becomes "ab" with flag 1, and two blanks alone become an empty
    // text with flag 0, so the receiver sees no value. The slot keeps its planned size.
    // Fixed-length text skips this and keeps its blanks.
    slot[0] = length > 0 ? 1 : 0;
    return;
  }
  slot[0] = 1;
}

// Here slot points past the flag byte, so the BLOB length is at 0 and the handle at 4, against 1
// and 5 in GetNativeData. The parameter must belong to a collection and already have its type from
// the definition.
void TNORVEXParam::PutNativeData(const uint8_t* slot, const TNORVEXFieldDefinition& definition) {
  if (IsBlobFieldType(DataType())) {
    const uint32_t length = GetU32(slot);
    const auto* bytes = static_cast<const uint8_t*>(ResolveParamBlock(GetU32(slot + 4)));
    // A handle that resolves to nothing is accepted only for length 0; otherwise there are no
    // bytes to copy and the call fails.
    if (bytes == nullptr && length > 0) Params()->Error("Value of parameter '" + Name() + "' is not available");
    SetBlobData(bytes, length);
    return;
  }
  SetData(slot, definition.DataSize);
}

void TNORVEXParam::Assign(const TCollectionItem& source) {
  const auto* param = dynamic_cast<const TNORVEXParam*>(&source);
  if (param == nullptr) {
    TNamedCollectionItem::Assign(source);
    return;
  }
  if (param == this) return;
  // The source's values are taken before this parameter changes: both may stand for one parameter.
  const TFieldType type = param->DataType();
  const bool null = param->IsNull();
  const Variant value = param->Value();
  const bool bound = param->Bound();
  const std::string name = param->Name();
  SetDataType(type);
  // The explicit Clear is needed because SetDataType may have kept a converted old value in design
  // mode.
  if (null) {
    Clear();
  } else {
    SetValue(value);
  }
  // SetValue has just derived the bound flag from the value, so the source's own flag is put back
  // after it. The name comes last: it decides which item ParamRef finds, and the steps above must
  // all reach the same one.
  SetBound(bound);
  SetName(name);
}

void TNORVEXParam::Assign(const TStrings& source) { SetAsMemo(source.Text()); }

void TNORVEXParam::Assign(IStreamPersist& source) {
  TMemoryStream stream;
  source.SaveToStream(stream);
  LoadFromStream(stream, ftGraphic);
}

void TNORVEXParam::LoadFromFile(const std::string& fileName, TFieldType blobType) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file, blobType);
}

void TNORVEXParam::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// Takes the whole stream from its start, whatever its current position. The type is set before the
// value because setting it clears the parameter.
void TNORVEXParam::LoadFromStream(TStream& stream, TFieldType blobType) {
  SetDataType(blobType);
  stream.SetPosition(0);
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  SetValue(Variant::FromBytes(bytes));
}

void TNORVEXParam::SaveToStream(TStream& stream) const {
  const std::string bytes = AnsiText();
  stream.SetPosition(0);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string TNORVEXParam::GetDisplayName() const { return TNamedCollectionItem::GetDisplayName(); }

// ---------------------------------------------------------------------------------------------------------
// TNORVEXParams

TNORVEXParams::TNORVEXParams(TComponent* owner)
    : TCollection([](TCollection* c) { return new TNORVEXParam(c); }), FOwner(owner) {}

// Never returns. With a named owner the message is prefixed, as in "Query1: Parameter 'x' not
// found". ParamByName and the buffer code go on after the call as if the error case were gone.
void TNORVEXParams::Error(const std::string& message) const {
  if (FOwner != nullptr && !FOwner->Name().empty()) throw EDatabaseError(FOwner->Name() + ": " + message);
  throw EDatabaseError(message);
}

// Returns the item that holds the state for the name, while GetParam returns the item at that
// index itself. For two items named a, both indexes give the same pointer here.
TNORVEXParam* TNORVEXParams::Items(int index) const { return GetParam(index)->ParamRef(); }

// Raising the generation makes every cached ParamRef look its item up again, so no item keeps
// using one that was removed or renamed.
void TNORVEXParams::Update(TCollectionItem* item) { ++FGeneration; }

TNORVEXParam* TNORVEXParams::CreateParam(TFieldType type, const std::string& name) {
  auto* param = static_cast<TNORVEXParam*>(Add());
  // The name is set before the type, because SetDataType writes to the item ParamRef finds by
  // name.
  param->SetName(name);
  param->SetDataType(type);
  return param;
}

TNORVEXParam* TNORVEXParams::FindParam(const std::string& name) const {
  return static_cast<TNORVEXParam*>(FindItem(name));
}

TNORVEXParam* TNORVEXParams::ParamByName(const std::string& name) const {
  TNORVEXParam* param = FindParam(name);
  if (param == nullptr) Error("Parameter '" + name + "' not found");
  return param;
}

// A single name gives its plain value; any ";" gives an array, even "a;" with its one element. A
// single name is looked up untrimmed, while names in a list are trimmed.
Variant TNORVEXParams::ParamValues(const std::string& names) const {
  if (names.find(';') == std::string::npos) return ParamByName(names)->Value();
  std::vector<Variant> values;
  for (const std::string& name : SplitNames(names)) values.push_back(ParamByName(name)->Value());
  return Variant::FromArray(std::move(values));
}

void TNORVEXParams::SetParamValues(const std::string& names, const Variant& values) {
  if (names.find(';') == std::string::npos) {
    ParamByName(names)->SetValue(values);
    return;
  }
  const std::vector<std::string> list = SplitNames(names);
  // Elements pair with the names left after empty ones are dropped: in "a;;b", b takes element 1.
  // An unknown name throws after the earlier parameters have already been set.
  for (size_t i = 0; i < list.size(); ++i) ParamByName(list[i])->SetValue(values.Element(static_cast<int>(i)));
}

void TNORVEXParams::GetParamList(std::vector<TNORVEXParam*>& list, const std::string& names) const {
  for (const std::string& name : SplitNames(names)) list.push_back(ParamByName(name));
}

// Matches by name and ignores source parameters that have no counterpart here; targets without a
// source keep their values.
void TNORVEXParams::AssignValues(const TNORVEXParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    const TNORVEXParam* from = source.GetParam(i);
    if (TNORVEXParam* to = FindParam(from->Name())) to->Assign(*from);
  }
}

bool TNORVEXParams::IsEqual(const TNORVEXParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    if (!GetParam(i)->IsEqual(*other.GetParam(i))) return false;
  }
  return true;
}

// Builds the definitions and the value area in two passes and returns the parameter count. Both
// passes go through Items, so each occurrence of a repeated name gets its own slot with the same
// value. The values must not change between the passes, since the slots are laid out from the
// first.
uint16_t TNORVEXParams::GetNativeBuffer(TNORVEXNativeParams& buffer) const {
  buffer.Reset();
  const int count = Count();
  if (count > NORVEX_MAX_PARAMS) {
    Error("Too many parameters (" + std::to_string(count) + "), at most " + std::to_string(NORVEX_MAX_PARAMS));
  }
  // Sizing first: a type without a native form, or a value or area beyond the 16-bit sizes, fails before
  // anything is built.
  std::vector<uint16_t> sizes(static_cast<size_t>(count));
  int64_t area = 0;
  for (int i = 0; i < count; ++i) {
    const TNORVEXParam* param = Items(i);
    const int64_t size = param->GetNativeDataSize();
    // The 1 taken off leaves room for the slot's flag byte. The check also comes before the size
    // is narrowed to 16 bits, where a larger one would wrap.
    if (size > NORVEX_MAX_PARAM_AREA - 1) {
      Error("Value of parameter '" + param->Name() + "' is too large (" + std::to_string(size) + " bytes)");
    }
    sizes[static_cast<size_t>(i)] = static_cast<uint16_t>(size);
    area += size + 1;
  }
  if (area > NORVEX_MAX_PARAM_AREA) {
    Error("Parameter values are too large (" + std::to_string(area) + " bytes)");
  }
  try {
    // Zero filling matters: GetNativeData leaves the flag of a null value untouched and counts on
    // finding 0 there.
    buffer.Values.assign(static_cast<size_t>(area), 0);
    buffer.Definitions.resize(static_cast<size_t>(count));
    uint16_t offset = 0;
    for (int i = 0; i < count; ++i) {
      const TNORVEXParam* param = Items(i);
      TNORVEXFieldDefinition& d = buffer.Definitions[static_cast<size_t>(i)];
      d.FieldNum = static_cast<uint16_t>(i + 1);
      // The name is converted before it is cut, so the limit of 60 counts code page bytes and no
      // UTF-8 sequence is split.
      d.FieldName = UTF8ToAnsi(param->Name()).substr(0, kMaxParamName);
      d.DataType = param->GetNativeDataType();
      d.SubType = param->GetNativeSubType();
      d.DataSize = sizes[static_cast<size_t>(i)];
      d.DataDecimals = d.DataType == NORVEX_BCD ? 4 : 0;
      d.Offset = offset;
      param->GetNativeData(buffer.Values.data() + offset, buffer, offset);
      // Each slot takes its size and the flag byte. An integer followed by the text "abc" has
      // sizes 4 and 4, offsets 0 and 5, and an area of 10 bytes.
      offset = static_cast<uint16_t>(offset + d.DataSize + 1);
    }
    buffer.Complete();
  } catch (...) {
    // A failure halfway leaves an empty buffer, not definitions whose slots were never written.
    buffer.Reset();
    throw;
  }
  return static_cast<uint16_t>(count);
}

// Replaces the whole collection with what the buffer describes. If any parameter fails, the
// collection ends up empty, and EndUpdate still runs to balance BeginUpdate.
void TNORVEXParams::PutNativeBuffer(uint16_t count, const TNORVEXFieldDefinition* definitions,
                                    const uint8_t* values, size_t valuesSize) {
  BeginUpdate();
  try {
    Clear();
    for (uint16_t i = 0; i < count; ++i) {
      const TNORVEXFieldDefinition& d = definitions[i];
      auto* param = static_cast<TNORVEXParam*>(Add());
      param->SetName(AnsiToUTF8(d.FieldName));
      param->SetNativeDataType(d.DataType, d.SubType);
      // A BLOB slot holds 8 bytes whatever DataSize says. The sum below is done in size_t, so a
      // large 16-bit offset and size cannot wrap: offset 5 with size 4 ends at 10 and just fits an
      // area of 10 bytes.
      const size_t slotSize = static_cast<size_t>(d.DataType == NORVEX_BLOB ? 8 : d.DataSize) + 1;
      if (static_cast<size_t>(d.Offset) + slotSize > valuesSize) {
        Error("Value of parameter '" + param->Name() + "' lies outside the parameter buffer");
      }
      const uint8_t* slot = values + d.Offset;
      if (slot[0] != 0) {
        param->PutNativeData(slot + 1, d);
      } else {
        param->Clear();
      }
    }
  } catch (...) {
    Clear();
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TNORVEXParams::PutNativeBuffer(const TNORVEXNativeParams& buffer) {
  PutNativeBuffer(buffer.Count(), buffer.Definitions.data(), buffer.Values.data(), buffer.Values.size());
}

// Reads a count, then for each parameter its name length, name, type, sized value, null flag and
// bound flag; a parameter of ftUnknown has no size and value. Every length is held against the
// bytes left before memory is taken for it. Any failure leaves the collection empty.
void TNORVEXParams::ReadData(TStream& stream) {
  auto fail = [&](const std::string& what) { Error("Invalid parameter data: " + what); };
  auto left = [&]() { return stream.Size() - stream.Position(); };
  auto readU32 = [&](const char* what) {
    uint8_t b[4];
    if (left() < 4) fail(what);
    stream.ReadBuffer(b, 4);
    return GetU32(b);
  };
  auto readU8 = [&](const char* what) {
    uint8_t b;
    if (left() < 1) fail(what);
    stream.ReadBuffer(&b, 1);
    return b;
  };
  BeginUpdate();
  try {
    Clear();
    // The smallest entry is 4 + 1 + 1 + 1 = 7 bytes, so a count of 3 needs at least 21 more. An
    // impossible count is refused before any item is added, and the 64-bit product cannot
    // overflow.
    const uint32_t count = readU32("count");
    // Each parameter takes at least its name length, type, null and bound bytes.
    if (static_cast<int64_t>(count) * 7 > left()) fail("count");
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t nameLength = readU32("name length");
      if (nameLength > left()) fail("name length");
      std::string name(nameLength, '\0');
      if (nameLength > 0) stream.ReadBuffer(name.data(), nameLength);
      const uint8_t type = readU8("type");
      if (type > ftLastFieldType) fail("type");
      auto* param = static_cast<TNORVEXParam*>(Add());
      param->SetName(AnsiToUTF8(name));
      param->SetDataType(static_cast<TFieldType>(type));
      if (type != ftUnknown) {
        const uint32_t size = readU32("size");
        if (size > left()) fail("size");
        std::vector<uint8_t> value(size);
        if (size > 0) stream.ReadBuffer(value.data(), size);
        if (type >= ftBlob && type <= ftTypedBinary) {
          param->SetBlobData(value.data(), value.size());
        } else {
          param->SetData(value.data(), value.size());
        }
      }
      // The flags are applied after the value, because SetValue sets both of them itself; read the
      // other way round, they would be overwritten.
      if (readU8("null flag") != 0) param->Clear();
      param->SetBound(readU8("bound flag") != 0);
    }
  } catch (...) {
    Clear();
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace norvex
