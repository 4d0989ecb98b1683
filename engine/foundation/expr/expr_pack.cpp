/*
 * Turns an expression tree into one flat block of bytes and back. Packing runs over the tree
 * twice: PackedTreeSize adds up the record sizes, so one block can be allocated, and
 * PackNextExpressionToken then places the records and notes their offsets in the tokens. Unpacking
 * reads records in the same pre-order through TPackReader, which refuses a read past the received
 * bytes. A rebuilt tree goes to the caller after CheckUnpackedTree has accepted each node,
 * following untranslation if that was asked for. Damage of whatever kind ends in RaiseDamaged.
 */
#include "engine/foundation/expr/expr_pack.h"

#include <cstring>
#include <limits>

#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/native_types.h"

namespace norvex {

namespace {

// ---- Packing ----

int64_t PackedTreeSize(const TNORVEXExprToken* token) {
  // Must visit the same nodes as PackNextExpressionToken, because its sum is the size of the block
  // that function writes into. The sum is 64-bit, so the caller can compare it with the 32-bit
  // limit before a cast could wrap. Empty arguments are refused here, so the second pass can
  // follow argument pointers without a test.
  int64_t size = token->GetTotalPackSize();
  if (token->FLeftExpToken != nullptr) size += PackedTreeSize(token->FLeftExpToken);
  if (token->FRightExpToken != nullptr) size += PackedTreeSize(token->FRightExpToken);
  for (int32_t i = 0; i < token->ArgumentCount(); ++i) {
    const TNORVEXExprToken* argument = token->GetArgumentExpToken(i);
    if (argument == nullptr) throw Exception("An expression with an empty argument cannot be packed");
    size += PackedTreeSize(argument);
  }
  return size;
}

// Reserves the token's own record at pos, lets the subtrees fill the space behind it and returns
// the first free position. For a + 1 the root takes 0 to 111, the left child gets offset 112 and
// returns 225, and the right child gets offset 225 and returns 341.
int64_t PackNextExpressionToken(TNORVEXExprToken* token, uint8_t* buffer, int64_t pos) {
  int64_t next = pos + token->GetTotalPackSize();
  token->FPackPos = static_cast<int32_t>(pos);
  // Zero can stand for "no child" because position 0 belongs to the root record. Clearing first
  // also drops offsets left over from an earlier pack.
  token->FLeftPackOffset = 0;
  token->FRightPackOffset = 0;
  token->FArgumentsPackOffset = 0;
  if (token->FLeftExpToken != nullptr) {
    token->FLeftPackOffset = static_cast<int32_t>(next);
    next = PackNextExpressionToken(token->FLeftExpToken, buffer, next);
  }
  if (token->FRightExpToken != nullptr) {
    token->FRightPackOffset = static_cast<int32_t>(next);
    next = PackNextExpressionToken(token->FRightExpToken, buffer, next);
  }
  if (token->ArgumentCount() > 0) {
    // One offset serves the whole list: it is the position of the first argument, and the others
    // follow it without gaps.
    token->FArgumentsPackOffset = static_cast<int32_t>(next);
    for (int32_t i = 0; i < token->ArgumentCount(); ++i) {
      next = PackNextExpressionToken(token->GetArgumentExpToken(i), buffer, next);
    }
  }
  // The record is written last because it contains the three offsets, which are known once the
  // subtrees have been placed.
  token->CopyToBuffer(buffer, pos);
  return next;
}

// ---- Unpacking ----

[[noreturn]] void RaiseDamaged() { RaiseExprError(NORVEX_UNCOMPRESS, {}, {}, {}, 0, 0); }

// The smallest record: 19 counts and the fixed-width items, with empty strings and value.
constexpr int64_t kMinimumRecordSize = 111;

// A forward cursor over bytes it does not own, so the buffer must outlive it. ReadCount keeps FPos
// at or below FSize by checking an item's length before the item is consumed.
class TPackReader {
 public:
  TPackReader(const uint8_t* buffer, int64_t size) : FBuffer(buffer), FSize(size) {}

  int64_t Position() const { return FPos; }
  int64_t Remaining() const { return FSize - FPos; }

  // Reads an item's count and checks its bytes are there; answers the count, the bytes start at Position().
  uint32_t ReadCount() {
    if (Remaining() < 4) RaiseDamaged();
    uint32_t count = GetU32(FBuffer + FPos);
    FPos += 4;
    // Compared with what is left and not added to FPos, so a huge count cannot overflow the test.
    // With 10 bytes left, a count of 11 raises.
    if (count > static_cast<uint64_t>(Remaining())) RaiseDamaged();
    return count;
  }

  std::string ReadString() {
    uint32_t count = ReadCount();
    std::string text(reinterpret_cast<const char*>(FBuffer + FPos), count);
    FPos += count;
    return text;
  }

  // A fixed-width item: its count must be the width.
  const uint8_t* ReadFixed(uint32_t width) {
    if (ReadCount() != width) RaiseDamaged();
    const uint8_t* bytes = FBuffer + FPos;
    FPos += width;
    return bytes;
  }
  uint8_t ReadByte() { return *ReadFixed(1); }
  uint16_t ReadU16() { return GetU16(ReadFixed(2)); }
  uint32_t ReadU32() { return GetU32(ReadFixed(4)); }

  // Does no check of its own: the caller must already have had the same count from ReadCount, as
  // ReadRecord does for the value.
  const uint8_t* ReadBytes(uint32_t count) {
    const uint8_t* bytes = FBuffer + FPos;
    FPos += count;
    return bytes;
  }

 private:
  const uint8_t* FBuffer;
  int64_t FSize;
  int64_t FPos = 0;
};

// Reads one record into the token and answers its argument count, checked against the bytes left.
void ReadRecord(TPackReader& reader, TNORVEXExprToken& token, uint32_t& argumentCount) {
  token.FUnpackPos = static_cast<int32_t>(reader.Position());
  token.FTokenLiteral = reader.ReadString();
  // The casts accept whatever byte arrives. Unknown kinds and operators are sorted out later by
  // NodeShapeRunnable, since an old peer's numbers mean nothing until they are untranslated.
  token.FTokenType = static_cast<TNORVEXExprTokenType>(reader.ReadByte());
  token.FTokenOperator = static_cast<TNORVEXExprOperator>(reader.ReadByte());
  token.FOptimizeLevel = static_cast<TNORVEXOptimizeLevel>(reader.ReadByte());
  token.FFieldName = reader.ReadString();
  token.FFieldNumber = reader.ReadU16();
  uint32_t dataSize = reader.ReadU32();
  // The value's length is sent twice, as an item of its own and as the count of the value item.
  // Both must agree, and ReadCount has matched the count to the remaining bytes, so the buffer
  // sized below cannot exceed what was received.
  uint32_t valueCount = reader.ReadCount();
  if (valueCount != dataSize || dataSize > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    RaiseDamaged();
  }
  token.ResizeValueBuffer(0);
  token.SetDataSize(static_cast<int32_t>(dataSize));
  if (dataSize > 0) std::memcpy(token.Value(), reader.ReadBytes(dataSize), dataSize);
  token.FIsNull = reader.ReadByte() != 0;
  token.FPartialLength = static_cast<int32_t>(reader.ReadU32());
  token.FCaseInsensitive = reader.ReadByte() != 0;
  token.FDescending = reader.ReadByte() != 0;
  token.FDataType = reader.ReadByte();
  token.FSubType = reader.ReadByte();
  token.FDataDecimals = reader.ReadByte();
  // Unpacking uses the offsets as flags, zero or not zero. Records are read one after another, so
  // a wrong offset cannot move the reader backwards or into a loop.
  token.FLeftPackOffset = static_cast<int32_t>(reader.ReadU32());
  token.FRightPackOffset = static_cast<int32_t>(reader.ReadU32());
  argumentCount = reader.ReadU32();
  token.FArgumentsPackOffset = static_cast<int32_t>(reader.ReadU32());
  // Every argument is a record of its own: a count the remaining bytes cannot hold is damage, not a list to
  // allocate.
  if (argumentCount > 0 && static_cast<uint64_t>(argumentCount) * kMinimumRecordSize >
                               static_cast<uint64_t>(reader.Remaining())) {
    // The product is taken in 64 bits so that a large count cannot wrap to a small one. Two
    // arguments need at least 222 bytes, so a record that claims two with 113 bytes left is
    // refused here.
    RaiseDamaged();
  }
}

// Reads one record and then its subtrees in the order the packer wrote them: left, right,
// arguments. A different order would attach records to the wrong parent, as nothing in a record
// names its place in the tree.
TNORVEXExprTree UnpackNextExpressionToken(TPackReader& reader, int32_t depth) {
  // Tested before the node is created, which bounds this recursion and also the later one in
  // CheckUnpackedTree.
  if (depth > NORVEX_EXPR_MAX_TREE_DEPTH) RaiseDamaged();
  TNORVEXExprTree token(new TNORVEXExprToken);
  uint32_t argumentCount = 0;
  ReadRecord(reader, *token, argumentCount);
  // A count whose arguments offset is zero leaves the entries unfilled, and NodeShapeRunnable then
  // refuses the node for its null arguments.
  token->SetArgumentCount(static_cast<int32_t>(argumentCount));
  if (token->FLeftPackOffset != 0) token->FLeftExpToken = UnpackNextExpressionToken(reader, depth + 1).release();
  if (token->FRightPackOffset != 0) {
    token->FRightExpToken = UnpackNextExpressionToken(reader, depth + 1).release();
  }
  if (token->FArgumentsPackOffset != 0) {
    for (uint32_t i = 0; i < argumentCount; ++i) {
      token->SetArgumentExpToken(static_cast<int32_t>(i), UnpackNextExpressionToken(reader, depth + 1).release());
    }
  }
  return token;
}

// Fewest arguments the evaluator reads from a function token; -1 for an operator that is no function.
int32_t MinimumFunctionArguments(TNORVEXExprOperator op) {
  // Relies on the order of the enumeration: an operator inserted between these two is taken for a
  // function with at least one argument.
  if (op >= eoEXTRACTYEAR && op <= eoMSECSMSECS) return 1;
  switch (op) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV: case eoLIST:
    case eoUPPER: case eoLOWER: case eoLENGTH: case eoCAST: case eoCOALESCE: case eoABS: case eoROUND:
    case eoACOS: case eoASIN: case eoATAN: case eoCEILING: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP:
    case eoFLOOR: case eoLOG: case eoLOG10: case eoRADIANS: case eoSIGN: case eoSIN: case eoSQRT: case eoTAN:
    case eoTRUNCATE: case eoLASTAUTOINC: case eoIDENTCURRENT: case eoCASERESULT:
      return 1;
    case eoSUBSTRING: case eoPOS: case eoOCCURS: case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH:
    case eoLEFT: case eoRIGHT: case eoREPEAT: case eoCONCAT: case eoMOD: case eoATAN2: case eoPOWER:
    case eoTEXTSEARCH: case eoTEXTOCCURS: case eoNULLIF: case eoCASE:
      return 2;
    case eoREPLACE: case eoIF: case eoIFNULL:
      return 3;
    case eoPI: case eoRAND: case eoCUSTOMFUNC: case eoCURDATE: case eoCURTIME: case eoCURTIMESTAMP:
    case eoCURGUID: case eoCASEOPTION:
      return 0;
    default:
      return -1;
  }
}

// eoMOD is listed here and among the functions, so it may arrive as a binary node or as a call.
bool IsBinaryOperator(TNORVEXExprOperator op) {
  switch (op) {
    case eoAND: case eoOR: case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE: case eoADD:
    case eoSUB: case eoMUL: case eoDIV: case eoMOD:
      return true;
    default:
      return false;
  }
}

bool IsFunctionToken(const TNORVEXExprToken* token, TNORVEXExprOperator op) {
  return token->FTokenType == etFUNC && token->FTokenOperator == op;
}

// True when the evaluator can run the node as it stands (its subtrees are checked separately).
bool NodeShapeRunnable(const TNORVEXExprToken& token) {
  if (token.FTokenOperator >= NORVEX_EXPR_OPERATOR_COUNT) return false;
  // Comes before the switch, because the text search and CASE rules below dereference their
  // arguments.
  for (int32_t i = 0; i < token.ArgumentCount(); ++i) {
    if (token.GetArgumentExpToken(i) == nullptr) return false;
  }
  bool hasLeft = token.FLeftExpToken != nullptr;
  bool hasRight = token.FRightExpToken != nullptr;
  TNORVEXExprOperator op = token.FTokenOperator;
  int32_t arguments = token.ArgumentCount();
  switch (token.FTokenType) {
    case etNULL:
    case etFIELD:
      return op == eoNOTDEFINED;
    case etCONST: {
      if (op != eoNOTDEFINED) return false;
      bool text = token.FDataType == NORVEX_STRING ||
                  (token.FDataType == NORVEX_BLOB && token.FSubType == NORVEX_SUBTYPE_MEMO);
      // A NULL text without a value has nothing to terminate and passes. Otherwise a zero must lie
      // inside the data size: three bytes "aaa" with size 3 are refused, since a reader of the
      // text would run past them.
      if (text && (!token.FIsNull || token.DataSize() > 0)) {
        return std::memchr(token.Value(), 0, static_cast<size_t>(token.DataSize())) != nullptr;
      }
      return true;
    }
    case etUNARY:
      return hasLeft && (op == eoNOT || op == eoPLUS || op == eoMINUS);
    case etBINARY:
      return hasLeft && hasRight && IsBinaryOperator(op);
    case etCOMPARE:
      return hasLeft && hasRight && (op == eoEQ || op == eoNE);
    case etEXTBINARY:
      switch (op) {
        case eoLIKE: case eoNOTLIKE: case eoIN: case eoNOTIN:
          return arguments >= 2;
        case eoBETWEEN: case eoNOTBETWEEN:
          return arguments >= 3;
        default:  // sub-selects included: their query stays with the statement that parsed them
          return false;
      }
    case etFUNC: {
      int32_t minimum = MinimumFunctionArguments(op);
      if (minimum < 0 || arguments < minimum) return false;
      if (op == eoTEXTSEARCH || op == eoTEXTOCCURS) {
        // Index 1 exists because both operators have a minimum of two arguments, checked just
        // above.
        return token.GetArgumentExpToken(1)->FTokenType == etFIELD;
      }
      if (op == eoCASE) {
        const TNORVEXExprToken* options = token.GetArgumentExpToken(0);
        const TNORVEXExprToken* results = token.GetArgumentExpToken(1);
        // Two conditions need three results. The kinds are tested first, so the counts are
        // compared on nodes of the expected sort.
        return IsFunctionToken(options, eoCASEOPTION) && IsFunctionToken(results, eoCASERESULT) &&
               results->ArgumentCount() == options->ArgumentCount() + 1;
      }
      return true;
    }
    default:  // tuples and unknown kinds
      return false;
  }
}

// The node is checked before its children are visited, so the loop below does not meet a null
// argument.
void CheckUnpackedTree(const TNORVEXExprToken* token) {
  if (!NodeShapeRunnable(*token)) RaiseDamaged();
  if (token->FLeftExpToken != nullptr) CheckUnpackedTree(token->FLeftExpToken);
  if (token->FRightExpToken != nullptr) CheckUnpackedTree(token->FRightExpToken);
  for (int32_t i = 0; i < token->ArgumentCount(); ++i) CheckUnpackedTree(token->GetArgumentExpToken(i));
}

}  // namespace

int32_t PackExpressionTokens(TNORVEXExprToken* tree, uint8_t*& buffer) {
  if (buffer != nullptr) throw Exception("The pack buffer must be empty");
  if (tree == nullptr) return 0;
  int64_t size = PackedTreeSize(tree);
  if (size > std::numeric_limits<int32_t>::max()) throw Exception("The expression is too large to pack");
  // Both refusals come before this allocation, and buffer is set after the records are written, so
  // a refused tree leaves the caller's variable null.
  uint8_t* packed = static_cast<uint8_t*>(AllocMem(size));
  PackNextExpressionToken(tree, packed, 0);
  buffer = packed;
  return static_cast<int32_t>(size);
}

// Empties tree first, so a failure cannot leave the caller with an earlier result. Untranslation
// must precede the check, which judges kinds by the current numbering. The answer is the position
// after the last record and may be less than size; bytes behind it are not examined.
int32_t UnpackExpressionTokens(const uint8_t* buffer, int64_t size, TNORVEXExprTree& tree, bool translated) {
  tree.reset();
  if (buffer == nullptr) return 0;
  TPackReader reader(buffer, size);
  TNORVEXExprTree unpacked = UnpackNextExpressionToken(reader, 1);
  if (translated) UntranslateExpressionTokens(unpacked.get());
  CheckUnpackedTree(unpacked.get());
  tree = std::move(unpacked);
  return static_cast<int32_t>(reader.Position());
}

}  // namespace norvex
