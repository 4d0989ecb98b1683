#include "engine/components/provider_sql_text.h"

#include <vector>

#include "engine/foundation/expr/expr_parser.h"
#include "platform/base/code_page.h"
#include "platform/dataset/dataset_types.h"

namespace norvex {

namespace {

// The engine's tokenizer over a statement's 8-bit text. It raises on a string or name that is never closed;
// the scans below then answer that they found nothing.
class TSQLTokens {
 public:
  explicit TSQLTokens(const std::string& sql) : FParser(nullptr) {
    FText = UTF8ToAnsi(sql);
    FParser.SetExpression(FText.c_str(), 1, 1);
    FParser.NextToken();
  }
  TNORVEXExprParser& operator*() { return FParser; }
  TNORVEXExprParser* operator->() { return &FParser; }

 private:
  std::string FText;
  TNORVEXExprParser FParser;
};

bool IsOneOf(TNORVEXExprParser& parser, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (parser.CheckTokenSymbol(word)) return true;
  }
  return false;
}

std::string ScanTableName(TNORVEXExprParser& parser) {
  while (!parser.CheckToken(NORVEX_TOKEN_END) && !parser.CheckTokenSymbol("FROM")) parser.NextToken();
  if (parser.CheckToken(NORVEX_TOKEN_END)) return {};
  parser.NextToken();
  while (parser.SkipToken('(')) {
  }
  if (!parser.TokenIsSymbol()) return {};
  std::string name = parser.TokenAsString();
  parser.NextToken();
  if (parser.CheckToken('\\')) {
    parser.NextToken();
    if (parser.TokenIsSymbol()) {
      name += '\\';
      name += parser.TokenAsString();
    }
  }
  return AnsiToUTF8(name);
}

struct TOrderItem {
  std::string Name;
  bool Descending = false;
};

std::unique_ptr<TIndexDef> ScanOrderBy(TNORVEXExprParser& parser) {
  int depth = 0;
  for (;;) {
    if (parser.CheckToken(NORVEX_TOKEN_END)) return nullptr;
    if (parser.CheckToken('(')) ++depth;
    if (parser.CheckToken(')')) --depth;
    if (depth == 0 && parser.CheckTokenSymbol("ORDER")) {
      parser.NextToken();
      if (parser.CheckTokenSymbol("BY")) break;
      continue;
    }
    parser.NextToken();
  }
  parser.NextToken();
  std::vector<TOrderItem> items;
  do {
    if (!parser.TokenIsSymbol()) return nullptr;
    TOrderItem item{parser.TokenAsString()};
    parser.NextToken();
    if (parser.SkipToken('.')) {
      if (!parser.TokenIsSymbol()) return nullptr;
      item.Name = parser.TokenAsString();
      parser.NextToken();
    }
    if (IsOneOf(parser, {"ASC", "ASCENDING"})) {
      parser.NextToken();
    } else if (IsOneOf(parser, {"DESC", "DESCENDING"})) {
      item.Descending = true;
      parser.NextToken();
    }
    items.push_back(std::move(item));
  } while (parser.SkipToken(','));
  // The list ends at the statement's end or at a keyword; an operator or a call makes the last item an
  // expression.
  const bool caseInsensitive = parser.CheckTokenSymbol("NOCASE");
  if (!caseInsensitive && !parser.CheckToken(NORVEX_TOKEN_END) && !parser.CheckToken(';') &&
      !parser.CheckToken(NORVEX_TOKEN_IDENTIFIER)) {
    return nullptr;
  }
  std::string fields, descFields;
  for (const TOrderItem& item : items) {
    const std::string name = AnsiToUTF8(item.Name);
    fields += (fields.empty() ? "" : ";") + name;
    if (item.Descending) descFields += (descFields.empty() ? "" : ";") + name;
  }
  auto index = std::make_unique<TIndexDef>(nullptr);
  index->SetFields(fields);
  index->SetDescFields(descFields);
  TIndexOptions options = 0;
  if (!descFields.empty()) options |= OptionBit(ixDescending);
  if (caseInsensitive) options |= OptionBit(ixCaseInsensitive);
  index->SetOptions(options);
  return index;
}

}  // namespace

std::string GetTableNameFromSQL(const std::string& sql) {
  try {
    TSQLTokens tokens(sql);
    return ScanTableName(*tokens);
  } catch (const std::exception&) {
    // A text the tokenizer cannot read to the name names no table; the statement itself reports the fault
    // when it runs.
    return {};
  }
}

std::unique_ptr<TIndexDef> GetIndexForOrderBy(const std::string& sql) {
  try {
    TSQLTokens tokens(sql);
    return ScanOrderBy(*tokens);
  } catch (const std::exception&) {
    // As for the table name: no order can be read from such a text.
    return nullptr;
  }
}

}  // namespace norvex
