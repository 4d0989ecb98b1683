// The tree renderer the parser tests compare with.
#include <cstring>
#include <map>

#include "engine/foundation/expr/expr_parser_test_support.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/number_text.h"

namespace norvex {
namespace test {

// Works recursively: an operator prints its name, then its left and right operands and its
// arguments in one comma-separated list. The text does not show which of these places an operand
// came from, so a test that cares has to look at the tokens themselves.
std::string Render(const TNORVEXExprToken* token) {
  // Reached for a null root or a null argument; absent left and right operands are skipped further
  // down.
  if (token == nullptr) return "<none>";
  // Built once, on the first call. An operator without an entry still prints, as "op" and its
  // number.
  static const std::map<int, std::string> names = {
      {eoEQ, "EQ"}, {eoNE, "NE"}, {eoGT, "GT"}, {eoLT, "LT"}, {eoGE, "GE"}, {eoLE, "LE"}, {eoNOT, "NOT"},
      {eoAND, "AND"}, {eoOR, "OR"}, {eoMINUS, "MINUS"}, {eoPLUS, "PLUS"}, {eoADD, "ADD"}, {eoSUB, "SUB"},
      {eoMUL, "MUL"}, {eoDIV, "DIV"}, {eoMOD, "MOD"}, {eoSUM, "SUM"}, {eoCOUNT, "COUNT"}, {eoLIST, "LIST"},
      {eoLIKE, "LIKE"}, {eoNOTLIKE, "NOTLIKE"}, {eoIN, "IN"}, {eoNOTIN, "NOTIN"}, {eoSUBIN, "SUBIN"},
      {eoNOTSUBIN, "NOTSUBIN"}, {eoBETWEEN, "BETWEEN"}, {eoNOTBETWEEN, "NOTBETWEEN"}, {eoUPPER, "UPPER"},
      {eoLOWER, "LOWER"}, {eoSUBSTRING, "SUBSTRING"}, {eoREPLACE, "REPLACE"}, {eoPOS, "POS"},
      {eoOCCURS, "OCCURS"}, {eoTRIMLEADING, "TRIMLEADING"}, {eoTRIMTRAILING, "TRIMTRAILING"},
      {eoTRIMBOTH, "TRIMBOTH"}, {eoLENGTH, "LENGTH"}, {eoLEFT, "LEFT"}, {eoRIGHT, "RIGHT"},
      {eoREPEAT, "REPEAT"}, {eoCONCAT, "CONCAT"}, {eoCAST, "CAST"}, {eoEXTRACTYEAR, "EXTRACTYEAR"},
      {eoEXTRACTMSECOND, "EXTRACTMSECOND"}, {eoEXTRACTDAYOFWEEK, "EXTRACTDAYOFWEEK"},
      {eoMSECSDAYS, "MSECSDAYS"}, {eoIF, "IF"}, {eoCOALESCE, "COALESCE"}, {eoIFNULL, "IFNULL"},
      {eoABS, "ABS"}, {eoROUND, "ROUND"}, {eoATAN2, "ATAN2"}, {eoCEILING, "CEILING"}, {eoPI, "PI"},
      {eoPOWER, "POWER"}, {eoRAND, "RAND"}, {eoSIGN, "SIGN"}, {eoSQRT, "SQRT"}, {eoTRUNCATE, "TRUNCATE"},
      {eoTEXTSEARCH, "TEXTSEARCH"}, {eoTEXTOCCURS, "TEXTOCCURS"}, {eoLASTAUTOINC, "LASTAUTOINC"},
      {eoIDENTCURRENT, "IDENTCURRENT"}, {eoCUSTOMFUNC, "CUSTOM"}, {eoCURDATE, "CURDATE"},
      {eoCURGUID, "CURGUID"}, {eoNULLIF, "NULLIF"}, {eoCASE, "CASE"}, {eoCASEOPTION, "WHEN"},
      {eoCASERESULT, "THEN"}};
  switch (token->FTokenType) {
    case etFIELD:
      return (token->FSourceAlias.empty() ? "" : token->FSourceAlias + ".") + token->FFieldName;
    case etCONST: {
      // The parser flags an empty string as null, so the data type is what tells '' from NULL.
      if (token->FIsNull) return token->FDataType == NORVEX_STRING ? "''" : "NULL";
      const uint8_t* v = token->Value();
      switch (token->FDataType) {
        // Quotes inside the text are not doubled again: 'It''s' prints as 'It's'.
        case NORVEX_STRING: return "'" + std::string(token->ValueText()) + "'";
        // Copied out with memcpy because the value is a plain byte buffer, which need not be
        // aligned for the number it holds.
        case NORVEX_INTEGER: { int32_t i; std::memcpy(&i, v, 4); return std::to_string(i); }
        // The suffixes L here and F below make the type visible: 1000F is a float where 1000 would
        // be an integer.
        case NORVEX_LARGEINT: { int64_t i; std::memcpy(&i, v, 8); return std::to_string(i) + "L"; }
        case NORVEX_FLOAT: { double d; std::memcpy(&d, v, 8); return AnsiFloatToStr(d) + "F"; }
        case NORVEX_BOOLEAN: return v[0] != 0 ? "TRUE" : "FALSE";
        default: return "?";
      }
    }
    default: {
      auto found = names.find(token->FTokenOperator);
      std::string text = found != names.end() ? found->second : "op" + std::to_string(token->FTokenOperator);
      text += "(";
      std::string separator;
      // A missing side leaves no empty place, so a unary minus prints as MINUS(5).
      for (const TNORVEXExprToken* child : {token->FLeftExpToken, token->FRightExpToken}) {
        if (child != nullptr) {
          text += separator + Render(child);
          separator = ",";
        }
      }
      // The separator carries over from the operands, so the first argument gets a comma only if
      // something was printed before it.
      for (int32_t i = 0; i < token->ArgumentCount(); ++i) {
        text += separator + Render(token->GetArgumentExpToken(i));
        separator = ",";
      }
      return text + ")";
    }
  }
}

}  // namespace test
}  // namespace norvex
