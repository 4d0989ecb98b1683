#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/foundation/function_definition.h"
#include "engine/foundation/object_list.h"
#include "engine/foundation/plan_texts.h"

namespace norvex {

// Node kinds of an expression tree. The byte crosses the wire (see TranslateExpressionTokens for the numbering
// of old peers).
enum TNORVEXExprTokenType : uint8_t {
  etNULL = 0,       // a new token
  etUNARY = 1,      // NOT, unary + and -: the operand is the left child
  etBINARY = 2,     // logic, comparison and arithmetic: left and right children
  etCOMPARE = 3,    // a column compared with a constant under a partial length or case rule
  etEXTBINARY = 4,  // LIKE, BETWEEN, IN and their NOT forms: every operand is an argument
  etFIELD = 5,      // a column reference ("*" for all); also a sub-select placeholder
  etCONST = 6,      // a literal, a parameter placeholder or a computed value
  etTUPLE = 7,      // kept in the numbering; nothing creates it
  etFUNC = 8,       // a function or aggregate; the arguments are in the argument list
};

// Operators and functions. The byte crosses the wire: the values are fixed, reserved ones included.
enum TNORVEXExprOperator : uint8_t {
  eoNOTDEFINED, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoNOT, eoAND, eoOR, eoTUPLE, eoFIELD,
  eoCONST, eoMINUS, eoPLUS, eoADD, eoSUB, eoMUL, eoDIV, eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX, eoAVG, eoSTDDEV,
  eoLIKE, eoIN, eoSUBIN, eoUPPER, eoLOWER, eoBETWEEN, eoNOTBETWEEN, eoNOTLIKE, eoNOTIN, eoNOTSUBIN, eoSUBSTRING,
  eoREPLACE, eoPOS, eoOCCURS, eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH, eoLENGTH, eoLEFT, eoRIGHT, eoREPEAT,
  eoCONCAT, eoCAST, eoEXTRACTYEAR, eoEXTRACTMONTH, eoEXTRACTWEEK, eoEXTRACTDAY, eoEXTRACTDAYOFWEEK,
  eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR, eoEXTRACTMINUTE, eoEXTRACTSECOND, eoEXTRACTMSECOND, eoMSECSYEARS,
  eoMSECSDAYS, eoMSECSHOURS, eoMSECSMINS, eoMSECSSECS, eoMSECSMSECS, eoIF, eoCOALESCE, eoIFNULL, eoABS, eoROUND,
  eoMOD, eoACOS, eoASIN, eoATAN, eoATAN2, eoCEILING, eoCOS, eoCOT, eoDEGREES, eoEXP, eoFLOOR, eoLOG, eoLOG10,
  eoPI, eoPOWER, eoRADIANS, eoRAND, eoSIGN, eoSIN, eoSQRT, eoTAN, eoTRUNCATE, eoTEXTSEARCH, eoTEXTOCCURS,
  eoLASTAUTOINC, eoIDENTCURRENT, eoCUSTOMFUNC, eoCURDATE, eoCURTIME, eoCURTIMESTAMP, eoCURGUID, eoSUBEXISTS,
  eoNOTSUBEXISTS, eoNULLIF, eoCASE, eoCASEOPTION, eoCASERESULT, eoLIST,
};
static_assert(eoLE == 8 && eoOR == 11 && eoCONST == 14 && eoDIV == 20 && eoSTDDEV == 27 && eoNOTSUBIN == 37);
static_assert(eoCAST == 50 && eoMSECSMSECS == 66 && eoMOD == 72 && eoTRUNCATE == 93 && eoCUSTOMFUNC == 98);
static_assert(eoSUBEXISTS == 103 && eoLIST == 109);
constexpr uint8_t NORVEX_EXPR_OPERATOR_COUNT = eoLIST + 1;

// The capacity every value buffer of 1 to 1024 bytes gets.
constexpr int32_t NORVEX_EXPR_VALUE_BLOCK = 1024;
// Strings longer than this (without their terminator) reach a custom function as memo BLOBs.
constexpr int32_t NORVEX_EXPR_MAX_PARAM_STRING = 512;

// One node of an expression tree.
//
// Ownership: a token owns its value buffer and its argument list object. The children (left, right and the
// argument entries) are owned by the tree, whose holder frees it only through FreeExpressionTokens; holders
// use TNORVEXExprTree. FDataSource, FSourceObject, FParamExpToken, FUpperExpToken and FFunctionDefinition are
// references that no token owns.
//
// The value buffer's capacity is never below FDataSize; sizes change only through SetDataSize. A freed buffer
// reads as empty text (one zero byte), never as a null pointer.
class TNORVEXExprToken : public TNORVEXBaseObject {
 public:
  // A zeroed 1024-byte value buffer, no arguments, every other field zero or empty.
  TNORVEXExprToken();
  // Frees the value buffer and the argument list object, not the argument tokens.
  ~TNORVEXExprToken() override;

  // The capacity rule: 0 frees; 1..1024 gives exactly 1024; larger grows only. New bytes are zero.
  void ResizeValueBuffer(int32_t size);
  // Does nothing for the current size; otherwise ResizeValueBuffer(size) and stores it. A negative size is 0.
  void SetDataSize(int32_t size);
  int32_t DataSize() const { return FDataSize; }
  int32_t ValueBufferSize() const { return FValueBufferSize; }
  uint8_t* Value() { return FValue != nullptr ? FValue : EmptyValue(); }
  const uint8_t* Value() const { return FValue != nullptr ? FValue : EmptyValue(); }
  // The value as zero-terminated text (a string constant's value).
  const char* ValueText() const { return reinterpret_cast<const char*>(Value()); }
  // Sets a string value: the text, a terminating zero, data size length + 1.
  void SetValueText(const std::string& text);

  // Copies one node: literal, kind, operator, optimisation fields, level, field name and number, alias, data
  // source, source object, the whole value buffer, flags, partial length, types, sizes, decimals, the parent
  // and the child and argument references themselves (shared: never free a copy's children). Not copied:
  // line, column, the join operand link, the pack positions, the cached function definition.
  void Copy(const TNORVEXExprToken& source);
  // Copies the value buffer, null and invalid flags, data type, subtype, data size and decimals.
  void CopyValue(const TNORVEXExprToken& source);
  // Kind, operator, field name (ignoring case), alias (as file names), partial length, flags, types, size and
  // decimals equal, and for constants the null flags and the value bytes. Literals and positions do not count.
  bool Compare(const TNORVEXExprToken& other) const;

  int32_t ArgumentCount() const { return FArgumentExpTokens.Count(); }
  // The argument at the index, or null when the index is not below the count.
  TNORVEXExprToken* GetArgumentExpToken(int32_t index) const;
  // Grows the list to index + 1 entries (new ones null) when needed and stores the reference.
  void SetArgumentExpToken(int32_t index, TNORVEXExprToken* value);
  // Sets the number of argument entries; new entries are null, dropped ones are not freed.
  void SetArgumentCount(int32_t count);

  // ---- Packed record ----
  // 111 + literal + field name + data size bytes.
  int64_t GetTotalPackSize() const;
  // Writes the record at pos (the buffer holds at least pos + GetTotalPackSize bytes); answers the position
  // after it.
  int64_t CopyToBuffer(uint8_t* buffer, int64_t pos) const;

  // ---- Parameter view for custom functions ----
  // A string longer than 512 characters and a BLOB reach a custom function as memo BLOB references.
  uint8_t GetParamDataType() const;
  uint8_t GetParamSubType() const;
  int32_t GetParamDataSize() const;
  // Writes GetParamDataSize bytes. For a long string or a BLOB: a 32-bit length (data size - 1 for the memo
  // subtype, else data size) and a 32-bit handle of the value block registered in the parameter-block
  // registry; the handle is answered and the caller releases it after the call (ReleaseParamBlock). Otherwise
  // the value's bytes, and 0 is answered.
  uint32_t GetParamData(uint8_t* dest) const;

  std::string FTokenLiteral;
  TNORVEXExprTokenType FTokenType = etNULL;
  TNORVEXExprOperator FTokenOperator = eoNOTDEFINED;
  TNORVEXOptimizeLevel FOptimizeLevel = olNone;
  int32_t FOptimizeCount = 0;
  int64_t FOptimizeCost = 0;
  int32_t FLevel = 0;
  std::string FFieldName;
  uint16_t FFieldNumber = 0;
  std::string FSourceAlias;
  TNORVEXBaseObject* FDataSource = nullptr;    // not owned
  TNORVEXBaseObject* FSourceObject = nullptr;  // not owned
  bool FIsNull = false;
  bool FInvalidValue = false;
  int32_t FPartialLength = 0;
  bool FCaseInsensitive = false;
  bool FDescending = false;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint8_t FDataDecimals = 0;
  int32_t FLine = 0;
  int32_t FColumn = 0;
  TNORVEXExprToken* FUpperExpToken = nullptr;   // not owned
  TNORVEXExprToken* FLeftExpToken = nullptr;    // owned by the tree
  TNORVEXExprToken* FRightExpToken = nullptr;   // owned by the tree
  TNORVEXExprToken* FParamExpToken = nullptr;   // not owned
  int32_t FLeftPackOffset = 0;
  int32_t FRightPackOffset = 0;
  int32_t FArgumentsPackOffset = 0;
  int32_t FPackPos = 0;
  int32_t FUnpackPos = 0;
  const TNORVEXFunctionDefinition* FFunctionDefinition = nullptr;  // not owned

 private:
  static uint8_t* EmptyValue();
  bool IsLongParam() const;

  int32_t FValueBufferSize = 0;
  uint8_t* FValue = nullptr;  // FValueBufferSize bytes, null when 0
  int32_t FDataSize = 0;
  TNORVEXObjectList FArgumentExpTokens{false};  // entries owned by the tree, not by the list
};

// ---- Trees ----

// Frees the tree, children and arguments before each node, and sets the variable to null; null is ignored.
// Works without recursion, so any depth is safe.
void FreeExpressionTokens(TNORVEXExprToken*& tree);

struct TNORVEXExprTreeDeleter {
  void operator()(TNORVEXExprToken* tree) const { FreeExpressionTokens(tree); }
};
// The holder of a root: frees the whole tree.
using TNORVEXExprTree = std::unique_ptr<TNORVEXExprToken, TNORVEXExprTreeDeleter>;

// A deep copy (null for null). Copies carry line and column 0 and still name the source's parent.
TNORVEXExprTree CopyExpressionTokens(const TNORVEXExprToken* tree);
// True when both are null, or both present and equal node by node.
bool CompareExpressionTokens(const TNORVEXExprToken* tree1, const TNORVEXExprToken* tree2);

// Renumbers token kinds in place for peers of engine version 4.05 and lower, and back. Null is ignored. A
// translated tree is not in the engine's numbering until it is untranslated: a caller that keeps its tree
// translates a copy.
void TranslateExpressionTokens(TNORVEXExprToken* tree);
void UntranslateExpressionTokens(TNORVEXExprToken* tree);

// The first field token (left before right, arguments in order), or null.
TNORVEXExprToken* GetFieldToken(TNORVEXExprToken* tree);
// The token whose position reports errors for the tree: of a binary or compare token's two sides the one that
// stands later in the text.
TNORVEXExprToken* GetLeftMostToken(TNORVEXExprToken* tree);
// SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT, LIST by name, ignoring case; eoNOTDEFINED otherwise.
TNORVEXExprOperator GetOperatorForAggregate(const std::string& name);

bool IsCaseInsensitiveToken(const TNORVEXExprToken* token);
bool IsCaseInsensitiveField(const TNORVEXExprToken* token);
bool IsTextSearchFunc(const TNORVEXExprToken* token);

}  // namespace norvex
