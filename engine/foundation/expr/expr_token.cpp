/*
 * Keeps the value buffer of an expression node and works on whole trees of such nodes. Size
 * changes go through SetDataSize to ResizeValueBuffer, which together keep the capacity at or
 * above the data size. Copy duplicates one node and shares its child references;
 * CopyExpressionTokens builds on it, clears those references and fills in copies of its own, and
 * FreeExpressionTokens ends a tree. A node can also be written as a packed record, whose offsets
 * must be set beforehand, or handed to a custom function as a parameter. The remaining functions
 * search, compare or renumber trees by node kind.
 */
#include "engine/foundation/expr/expr_token.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/bytes.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/os_locale.h"

namespace norvex {

// ---- Value buffer ----

TNORVEXExprToken::TNORVEXExprToken() { ResizeValueBuffer(513); }

// The list object goes with the token, but its entries and the left and right children stay alive;
// deleting a root directly would leak them.
TNORVEXExprToken::~TNORVEXExprToken() { DeAllocMem(FValue); }

// One block of zeros shared by all tokens without a buffer, wide enough to read an 8-byte value as
// 0. Nothing may be written through it, since every other empty token would show the change; a
// writer calls SetDataSize with a positive size first.
uint8_t* TNORVEXExprToken::EmptyValue() {
  static uint8_t empty[8] = {};
  return empty;
}

void TNORVEXExprToken::ResizeValueBuffer(int32_t size) {
  if (size <= 0) {
    // FValue has to be null from here on, because Value() picks EmptyValue() by the pointer and
    // not by the capacity.
    DeAllocMem(FValue);
    FValueBufferSize = 0;
    FDataSize = 0;
    return;
  }
  // The value held stays whole: the buffer never shrinks below the data size.
  int32_t target = std::max(size, FDataSize);
  // With a capacity of 5000, a request for 3000 keeps 5000, while a request for 600 goes back to
  // 1024 if the data size is no larger than that.
  target = target <= NORVEX_EXPR_VALUE_BLOCK ? NORVEX_EXPR_VALUE_BLOCK : std::max(target, FValueBufferSize);
  // An unchanged capacity returns without reallocating, so pointers into the buffer stay valid and
  // the bytes are not cleared.
  if (target == FValueBufferSize) return;
  int64_t capacity = FValueBufferSize;
  ResizeBuffer(target, FValue, capacity, true);
  FValueBufferSize = target;
}

// Keeps the capacity at or above FDataSize at every step: the data size is lowered before the
// buffer may shrink and raised only after it has grown.
void TNORVEXExprToken::SetDataSize(int32_t size) {
  size = std::max(size, 0);
  if (size == FDataSize) return;
  if (size == 0) {
    // ResizeValueBuffer(0) also sets FDataSize to 0, so nothing is left to store here.
    ResizeValueBuffer(0);
    return;
  }
  // Going from 3000 to 100, the data size drops to 100 first and the buffer returns to 1024; with
  // 3000 still in place it would be held at 3000 or more.
  FDataSize = std::min(FDataSize, size);  // lets the buffer follow the new size down
  ResizeValueBuffer(size);
  FDataSize = size;
}

// An empty text still gets data size 1, so the token has a buffer of its own to take the
// terminator. Data type and null flag are left to the caller.
void TNORVEXExprToken::SetValueText(const std::string& text) {
  SetDataSize(static_cast<int32_t>(text.size()) + 1);
  std::memcpy(Value(), text.data(), text.size());
  Value()[text.size()] = 0;
}

// ---- Copies and comparison ----

void TNORVEXExprToken::CopyValue(const TNORVEXExprToken& source) {
  // A copy onto itself must stop here, since the next step discards the data size.
  if (&source == this) return;
  // The old value need not survive, so with data size 0 the buffer is free to shrink from, say,
  // 5000 to the 1024 of the source.
  FDataSize = 0;
  ResizeValueBuffer(source.FValueBufferSize);
  // Copies the whole capacity of the source, not just its data size. The capacity here is at least
  // as large, because a bigger buffer is kept when the source has more than 1024 bytes.
  if (source.FValueBufferSize > 0) std::memcpy(FValue, source.FValue, source.FValueBufferSize);
  FDataSize = source.FDataSize;
  FIsNull = source.FIsNull;
  FInvalidValue = source.FInvalidValue;
  FDataType = source.FDataType;
  FSubType = source.FSubType;
  FDataDecimals = source.FDataDecimals;
}

// Overwrites the child and argument references without freeing what they named, so the target
// should own no children. Afterwards both tokens name the same children, and only one of them may
// free them.
void TNORVEXExprToken::Copy(const TNORVEXExprToken& source) {
  if (&source == this) return;
  FTokenLiteral = source.FTokenLiteral;
  FTokenType = source.FTokenType;
  FTokenOperator = source.FTokenOperator;
  FOptimizeLevel = source.FOptimizeLevel;
  FOptimizeCount = source.FOptimizeCount;
  FOptimizeCost = source.FOptimizeCost;
  FLevel = source.FLevel;
  FFieldName = source.FFieldName;
  FFieldNumber = source.FFieldNumber;
  FSourceAlias = source.FSourceAlias;
  FDataSource = source.FDataSource;
  FSourceObject = source.FSourceObject;
  CopyValue(source);
  FPartialLength = source.FPartialLength;
  FCaseInsensitive = source.FCaseInsensitive;
  FDescending = source.FDescending;
  FUpperExpToken = source.FUpperExpToken;
  FLeftExpToken = source.FLeftExpToken;
  FRightExpToken = source.FRightExpToken;
  FArgumentExpTokens.SetCount(source.FArgumentExpTokens.Count());
  for (int32_t i = 0; i < source.FArgumentExpTokens.Count(); ++i) {
    FArgumentExpTokens.SetObject(i, source.FArgumentExpTokens.GetObject(i));
  }
}

// Compares this node only; CompareExpressionTokens adds the children. Data sizes are compared
// before any value bytes, so the byte comparison further down stays inside both buffers.
bool TNORVEXExprToken::Compare(const TNORVEXExprToken& other) const {
  if (FTokenType != other.FTokenType || FTokenOperator != other.FTokenOperator) return false;
  if (!SameText(FFieldName, other.FFieldName)) return false;
  if (OSCompareFileNames(FSourceAlias, other.FSourceAlias) != 0) return false;
  if (FPartialLength != other.FPartialLength || FCaseInsensitive != other.FCaseInsensitive ||
      FDescending != other.FDescending || FDataType != other.FDataType || FSubType != other.FSubType ||
      FDataSize != other.FDataSize || FDataDecimals != other.FDataDecimals) {
    return false;
  }
  // Only a constant's value belongs to the expression. Other nodes use the same buffer for
  // evaluation results, which must not make equal expressions differ.
  if (FTokenType == etCONST) {
    if (FIsNull != other.FIsNull) return false;
    // Covers the full data size, so bytes after a string's terminator count as well.
    if (FDataSize > 0 && std::memcmp(Value(), other.Value(), FDataSize) != 0) return false;
  }
  return true;
}

// ---- Arguments ----

TNORVEXExprToken* TNORVEXExprToken::GetArgumentExpToken(int32_t index) const {
  // Negative indexes give null too. Evaluators use this to detect an optional argument that was
  // left out, such as the length of a substring.
  if (index < 0 || index >= FArgumentExpTokens.Count()) return nullptr;
  return static_cast<TNORVEXExprToken*>(FArgumentExpTokens.GetObject(index));
}

// A negative index stores nothing, so the value remains the caller's to free. An entry that is
// replaced is not freed either.
void TNORVEXExprToken::SetArgumentExpToken(int32_t index, TNORVEXExprToken* value) {
  if (index < 0) return;
  if (index >= FArgumentExpTokens.Count()) FArgumentExpTokens.SetCount(index + 1);
  FArgumentExpTokens.SetObject(index, value);
}

void TNORVEXExprToken::SetArgumentCount(int32_t count) { FArgumentExpTokens.SetCount(std::max(count, 0)); }

// ---- Packed record ----

int64_t TNORVEXExprToken::GetTotalPackSize() const {
  // The record has 19 items, each with a 4-byte count: 76 bytes. The fixed contents add 9 single
  // bytes, one 2-byte and six 4-byte numbers, 35 bytes, which makes 111. An item added to
  // CopyToBuffer must be added here too.
  return 111 + static_cast<int64_t>(FTokenLiteral.size()) + static_cast<int64_t>(FFieldName.size()) + FDataSize;
}

namespace {

// Writes a 4-byte count, then the bytes, and answers the position after them: 2 bytes at position
// 10 put the count at 10 to 13 and the data at 14 and 15, and 16 is answered.
int64_t PutItem(uint8_t* buffer, int64_t pos, const void* data, uint32_t count) {
  PutU32(buffer + pos, count);
  if (count > 0) std::memcpy(buffer + pos + 4, data, count);
  return pos + 4 + count;
}

int64_t PutByteItem(uint8_t* buffer, int64_t pos, uint8_t value) { return PutItem(buffer, pos, &value, 1); }

int64_t PutU16Item(uint8_t* buffer, int64_t pos, uint16_t value) {
  uint8_t bytes[2];
  PutU16(bytes, value);
  return PutItem(buffer, pos, bytes, 2);
}

int64_t PutU32Item(uint8_t* buffer, int64_t pos, uint32_t value) {
  uint8_t bytes[4];
  PutU32(bytes, value);
  return PutItem(buffer, pos, bytes, 4);
}

}  // namespace

// Writes this node alone; children appear only as pack offsets, which must hold their final values
// before the call. Each step passes its end position to the next, so the order of the calls is the
// layout of the record.
int64_t TNORVEXExprToken::CopyToBuffer(uint8_t* buffer, int64_t pos) const {
  pos = PutItem(buffer, pos, FTokenLiteral.data(), static_cast<uint32_t>(FTokenLiteral.size()));
  pos = PutByteItem(buffer, pos, FTokenType);
  pos = PutByteItem(buffer, pos, FTokenOperator);
  pos = PutByteItem(buffer, pos, FOptimizeLevel);
  pos = PutItem(buffer, pos, FFieldName.data(), static_cast<uint32_t>(FFieldName.size()));
  pos = PutU16Item(buffer, pos, FFieldNumber);
  // The data size is an item of its own and appears again as the count in front of the value
  // bytes.
  pos = PutU32Item(buffer, pos, static_cast<uint32_t>(FDataSize));
  pos = PutItem(buffer, pos, Value(), static_cast<uint32_t>(FDataSize));
  pos = PutByteItem(buffer, pos, FIsNull ? 1 : 0);
  pos = PutU32Item(buffer, pos, static_cast<uint32_t>(FPartialLength));
  pos = PutByteItem(buffer, pos, FCaseInsensitive ? 1 : 0);
  pos = PutByteItem(buffer, pos, FDescending ? 1 : 0);
  pos = PutByteItem(buffer, pos, FDataType);
  pos = PutByteItem(buffer, pos, FSubType);
  pos = PutByteItem(buffer, pos, FDataDecimals);
  pos = PutU32Item(buffer, pos, static_cast<uint32_t>(FLeftPackOffset));
  pos = PutU32Item(buffer, pos, static_cast<uint32_t>(FRightPackOffset));
  pos = PutU32Item(buffer, pos, static_cast<uint32_t>(FArgumentExpTokens.Count()));
  pos = PutU32Item(buffer, pos, static_cast<uint32_t>(FArgumentsPackOffset));
  return pos;
}

// ---- Parameter view ----

bool TNORVEXExprToken::IsLongParam() const {
  // The data size includes the terminator: 513 means 512 characters and stays a plain string,
  // while 514 is passed as a BLOB.
  return FDataType == NORVEX_STRING && FDataSize - 1 > NORVEX_EXPR_MAX_PARAM_STRING;
}

uint8_t TNORVEXExprToken::GetParamDataType() const { return IsLongParam() ? NORVEX_BLOB : FDataType; }

uint8_t TNORVEXExprToken::GetParamSubType() const { return IsLongParam() ? NORVEX_SUBTYPE_MEMO : FSubType; }

// The 8 bytes are the 32-bit length and the 32-bit handle that GetParamData writes in this case.
int32_t TNORVEXExprToken::GetParamDataSize() const {
  return IsLongParam() || FDataType == NORVEX_BLOB ? 8 : FDataSize;
}

uint32_t TNORVEXExprToken::GetParamData(uint8_t* dest) const {
  if (IsLongParam() || FDataType == NORVEX_BLOB) {
    int32_t length = FSubType == NORVEX_SUBTYPE_MEMO ? FDataSize - 1 : FDataSize;
    uint32_t handle = RegisterParamBlock(Value());
    // A memo BLOB with data size 0 gives a length of -1, which is written as 0.
    PutU32(dest, static_cast<uint32_t>(std::max(length, 0)));
    PutU32(dest + 4, handle);
    return handle;
  }
  if (FDataSize > 0) std::memcpy(dest, Value(), FDataSize);
  return 0;
}

// ---- Trees ----

void FreeExpressionTokens(TNORVEXExprToken*& tree) {
  // Walks the tree with an explicit stack. Each token must be reachable by one path only, or it
  // would be deleted twice.
  if (tree == nullptr) return;
  std::vector<TNORVEXExprToken*> pending{tree};
  // Cleared before anything is deleted, so the holder's variable never names a freed token.
  tree = nullptr;
  while (!pending.empty()) {
    TNORVEXExprToken* token = pending.back();
    pending.pop_back();
    if (token->FLeftExpToken != nullptr) pending.push_back(token->FLeftExpToken);
    if (token->FRightExpToken != nullptr) pending.push_back(token->FRightExpToken);
    for (int32_t i = 0; i < token->ArgumentCount(); ++i) {
      TNORVEXExprToken* argument = token->GetArgumentExpToken(i);
      if (argument != nullptr) pending.push_back(argument);
    }
    // A token goes before its children, whose pointers are already on the stack; they have to be
    // collected first because the argument list dies with the token.
    delete token;
  }
}

// Recurses once per tree level. The root is held by a TNORVEXExprTree from the start, so if a
// later allocation throws, the part already built is freed.
TNORVEXExprTree CopyExpressionTokens(const TNORVEXExprToken* tree) {
  if (tree == nullptr) return nullptr;
  TNORVEXExprTree copy(new TNORVEXExprToken);
  copy->Copy(*tree);
  // The copied references are the source's: clear them before the copy owns anything.
  copy->FLeftExpToken = nullptr;
  copy->FRightExpToken = nullptr;
  for (int32_t i = 0; i < copy->ArgumentCount(); ++i) copy->SetArgumentExpToken(i, nullptr);
  // release() hands each finished subtree over to the new parent, which from then on frees it as
  // part of its tree.
  copy->FLeftExpToken = CopyExpressionTokens(tree->FLeftExpToken).release();
  copy->FRightExpToken = CopyExpressionTokens(tree->FRightExpToken).release();
  for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
    copy->SetArgumentExpToken(i, CopyExpressionTokens(tree->GetArgumentExpToken(i)).release());
  }
  return copy;
}

bool CompareExpressionTokens(const TNORVEXExprToken* tree1, const TNORVEXExprToken* tree2) {
  // With at least one side null, the pointers are equal only if both are null.
  if (tree1 == nullptr || tree2 == nullptr) return tree1 == tree2;
  if (!CompareExpressionTokens(tree1->FLeftExpToken, tree2->FLeftExpToken)) return false;
  if (!CompareExpressionTokens(tree1->FRightExpToken, tree2->FRightExpToken)) return false;
  // Checked before the loop, which runs over the first tree's arguments and would miss extra ones
  // in the second.
  if (tree1->ArgumentCount() != tree2->ArgumentCount()) return false;
  for (int32_t i = 0; i < tree1->ArgumentCount(); ++i) {
    if (!CompareExpressionTokens(tree1->GetArgumentExpToken(i), tree2->GetArgumentExpToken(i))) return false;
  }
  return tree1->Compare(*tree2);
}

namespace {

// Follows the child and argument pointers without looking at the kinds, so it works for trees in
// either numbering.
template <typename Renumber>
void RenumberKinds(TNORVEXExprToken* tree, const Renumber& renumber) {
  if (tree == nullptr) return;
  RenumberKinds(tree->FLeftExpToken, renumber);
  RenumberKinds(tree->FRightExpToken, renumber);
  for (int32_t i = 0; i < tree->ArgumentCount(); ++i) RenumberKinds(tree->GetArgumentExpToken(i), renumber);
  tree->FTokenType = static_cast<TNORVEXExprTokenType>(renumber(tree->FTokenType));
}

}  // namespace

// Kinds 4, 5, 6, 7 and 8 become 12, 4, 5, 6 and 10; 0 to 3 stay. It must run only once per tree: a
// field turns from 5 into 4, and a second pass would take that 4 for etEXTBINARY and make it 12.
void TranslateExpressionTokens(TNORVEXExprToken* tree) {
  RenumberKinds(tree, [](uint8_t kind) -> uint8_t {
    switch (kind) {
      case etEXTBINARY: return 12;
      case etFIELD: return 4;
      case etCONST: return 5;
      case etTUPLE: return 6;
      case etFUNC: return 10;
      default: return kind;
    }
  });
}

// The labels are plain numbers because the enum names do not fit a translated tree: there 4 is a
// field, although etEXTBINARY has the value 4.
void UntranslateExpressionTokens(TNORVEXExprToken* tree) {
  RenumberKinds(tree, [](uint8_t kind) -> uint8_t {
    switch (kind) {
      case 4: return etFIELD;
      case 5: return etCONST;
      case 6: return etTUPLE;
      case 10: return etFUNC;
      case 12: return etEXTBINARY;
      default: return kind;
    }
  });
}

// The kind decides which links are followed, so the tree must be in the engine's numbering.
// Constants and kinds without a case end the search with null.
TNORVEXExprToken* GetFieldToken(TNORVEXExprToken* tree) {
  if (tree == nullptr) return nullptr;
  switch (tree->FTokenType) {
    case etFIELD:
      return tree;
    case etUNARY:
      return GetFieldToken(tree->FLeftExpToken);
    case etBINARY:
    case etCOMPARE: {
      TNORVEXExprToken* found = GetFieldToken(tree->FLeftExpToken);
      return found != nullptr ? found : GetFieldToken(tree->FRightExpToken);
    }
    case etEXTBINARY:
    case etFUNC:
      for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
        TNORVEXExprToken* found = GetFieldToken(tree->GetArgumentExpToken(i));
        if (found != nullptr) return found;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// Descends only through unary, binary and compare tokens; a function or other node answers itself,
// whatever its arguments are.
TNORVEXExprToken* GetLeftMostToken(TNORVEXExprToken* tree) {
  if (tree == nullptr) return nullptr;
  switch (tree->FTokenType) {
    case etUNARY:
      return tree->FLeftExpToken != nullptr ? GetLeftMostToken(tree->FLeftExpToken) : tree;
    case etBINARY:
    case etCOMPARE: {
      TNORVEXExprToken* left = GetLeftMostToken(tree->FLeftExpToken);
      TNORVEXExprToken* right = GetLeftMostToken(tree->FRightExpToken);
      if (left == nullptr) return right != nullptr ? right : tree;
      if (right == nullptr) return left;
      bool rightLater = right->FLine > left->FLine || (right->FLine == left->FLine && right->FColumn >= left->FColumn);
      return rightLater ? right : left;
    }
    default:
      return tree;
  }
}

// The whole name has to match, so 'SUMS' gives eoNOTDEFINED.
TNORVEXExprOperator GetOperatorForAggregate(const std::string& name) {
  struct Entry {
    const char* Name;
    TNORVEXExprOperator Operator;
  };
  static const Entry entries[] = {{"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
                                  {"MIN", eoMIN}, {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST}};
  for (const Entry& entry : entries) {
    if (SameText(name, entry.Name)) return entry.Operator;
  }
  return eoNOTDEFINED;
}

// Only the outermost node counts: an addition that contains UPPER is a binary token and gives
// false.
bool IsCaseInsensitiveToken(const TNORVEXExprToken* token) {
  return token != nullptr && token->FTokenType == etFUNC &&
         (token->FTokenOperator == eoUPPER || token->FTokenOperator == eoLOWER);
}

// The single argument must be the column itself: UPPER of a field qualifies, UPPER of a trimmed
// field does not.
bool IsCaseInsensitiveField(const TNORVEXExprToken* token) {
  if (!IsCaseInsensitiveToken(token) || token->ArgumentCount() != 1) return false;
  const TNORVEXExprToken* argument = token->GetArgumentExpToken(0);
  return argument != nullptr && argument->FTokenType == etFIELD;
}

bool IsTextSearchFunc(const TNORVEXExprToken* token) {
  return token != nullptr && token->FTokenType == etFUNC && token->FTokenOperator == eoTEXTSEARCH;
}

}  // namespace norvex
