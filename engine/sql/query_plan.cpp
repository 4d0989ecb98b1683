// The execution plan text: its entries, their wrapping, and the header, footer and result-set sections.
#include "engine/cursor/cursor.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/string_utils.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

namespace {

// Writes the readable execution plan of a query and breaks long plan text at 80 characters. Plan
// passes an entry to the current statement if plan generation is on, so the section writers can
// call it without testing first. The header and footer frame a query, with '=' rules for one
// without a parent and '-' rules for one that has a parent. The result set section reads the
// query's flags and column lists and changes none of them; it needs the column numbers of ORDER BY
// and GROUP BY to be resolved before it runs.
constexpr size_t kPlanLineLength = 80;

bool IsPlanBreak(char c) { return c == ' ' || c == ',' || c == '-'; }

void SectionHead(const TNORVEXQueryManager& query, const std::string& title) {
  query.Plan(title);
  query.Plan(std::string(title.size(), '-'));
  query.PlanBlank();
}

// The cast matters where char is signed: a byte such as 0xE9 would be negative there, compare
// below the blank and be cut off the end.
std::string TrimTrailingBlanks(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

}  // namespace

// Copies the text and, once a line passes 80 characters, inserts CR LF after the latest break
// character outside quotes. A line without such a break stays long: after 100 letters, a blank and
// one more letter, the split comes behind the blank.
std::string WrapPlanText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / kPlanLineLength * 2);
  size_t lineStart = 0;
  size_t lastBreak = std::string::npos;  // index in out of the last break character of the line
  char quote = 0;
  for (char c : text) {
    out += c;
    if (c == '\r' || c == '\n') {
      lineStart = out.size();
      lastBreak = std::string::npos;
      continue;
    }
    if (out.size() - lineStart > kPlanLineLength && lastBreak != std::string::npos) {
      // The break character stays at the end of its line.
      out.insert(lastBreak + 1, "\r\n");
      // The insertion goes in at lastBreak + 1 and is two characters long. With a break at index
      // 70, CR LF takes 71 and 72 and the next line starts at 73.
      lineStart = lastBreak + 3;
      lastBreak = std::string::npos;
    }
    // The quote state carries over line ends, so a blank inside a quoted literal is no split point
    // even when the literal spans lines.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (IsPlanBreak(c)) {
      lastBreak = out.size() - 1;
    }
  }
  return out;
}

bool TNORVEXQueryManager::GetGeneratePlan() const {
  TNORVEXStatementManager* statement = FStatementManager->GetStatement();
  return statement != nullptr && statement->GetGeneratePlan();
}

void TNORVEXQueryManager::Plan(const std::string* text) const {
  // The test also covers a missing statement manager, on which Statement() would throw.
  if (GetGeneratePlan()) Statement().Plan(text);
}

void TNORVEXQueryManager::GenerateHeaderPlan() {
  const std::string text = MaskEncryptionPassword(TrimTrailingBlanks(FStatementText));
  if (FParentQuery == nullptr) {
    Plan(std::string(80, '='));
    Plan("SQL statement (Executed with 4.45 Build 5)");
    Plan(std::string(80, '='));
  } else {
    Plan(std::string(80, '-'));
    Plan(IsMergePartner() ? GetMergeTypeText(FMergeType) + " query" : std::string("Sub-query"));
    Plan(std::string(80, '-'));
  }
  PlanBlank();
  Plan(text);
  PlanBlank();
}

void TNORVEXQueryManager::GenerateFooterPlan() {
  if (FParentQuery == nullptr) {
    Plan(std::string(80, '='));
    Plan(">>>>> " + std::to_string(FRowsAffected) + " rows affected in " + FloatToString(FExecutionTime) + " seconds");
    Plan(std::string(80, '='));
  } else {
    Plan(std::string(80, '-'));
    PlanBlank();
  }
}

void TNORVEXQueryManager::GenerateResultSetPlan() {
  if (!GetGeneratePlan() || FQueryType != NORVEX_SQL_SELECT) return;
  SectionHead(*this, "Result Set Generation");
  TNORVEXSourceTable* master = GetMasterSourceTable();
  auto indexLine = [&](uint8_t indexPos) {
    const std::string table = master != nullptr ? master->FTableName : std::string();
    if (indexPos == NORVEX_INDEX_POS_PHYSICAL) {
      Plan("Result set will be in physical record order for the table " + table);
    } else if (indexPos == 0) {
      Plan("Result set will be ordered by the primary index for the table " + table);
    } else {
      Plan("Result set will be ordered by the secondary index " + master->FCursor->GetIndexDefinition(indexPos).IndexName +
           " for the table " + table);
    }
    PlanBlank();
  };
  if (FLiveResult) {
    Plan("Result set will be live");
    PlanBlank();
    Plan("Result set will consist of one or more rows");
    PlanBlank();
    // A live sub-select or merge partner is reported in physical order, whatever FOrderByIndexPos
    // holds.
    indexLine(FSubSelectType != stNone || IsMergePartner() ? NORVEX_INDEX_POS_PHYSICAL : FOrderByIndexPos);
    return;
  }
  Plan("Result set will be canned");
  PlanBlank();
  // Tested before FGroupedResult: a query with both flags set is described as one row, without its
  // GROUP BY columns.
  if (FSingleRowResult) {
    Plan("Result set will consist of one grouped row");
    PlanBlank();
  } else if (FGroupedResult) {
    Plan("Result set will consist of one or more grouped rows");
    PlanBlank();
    Plan("Result set will be grouped by the following column(s) using a temporary index:");
    PlanBlank();
    // FFieldNum counts from 1 and the vector from 0, so column 3 is FResultFields[2].
    for (const auto& item : FGroupByFields) Plan(FResultFields[item->FFieldNum - 1u]->FResultName);
    PlanBlank();
    if (FHavingResult) {
      Plan("The expression:");
      PlanBlank();
      Plan(FHavingLiteral);
      PlanBlank();
      Plan("will be applied to each grouped row in the result set after the result set is generated");
      PlanBlank();
    }
  } else if (FDistinctResult) {
    Plan("Result set will consist of one or more distinct rows");
    PlanBlank();
    Plan("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    PlanBlank();
  } else {
    Plan("Result set will consist of one or more rows");
    PlanBlank();
  }
  if (FOrderedResult && FOrderByExistingIndex) {
    indexLine(FOrderByIndexPos);
  } else if (FOrderedResult) {
    Plan(std::string("Result set will be ordered by the following column(s) using a ") +
         (FOrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") + " temporary index:");
    PlanBlank();
    for (const auto& item : FOrderByFields) {
      const TNORVEXResultField& column = *FResultFields[item->FFieldNum - 1u];
      Plan(column.FResultName + (item->FDescending ? " DESC" : " ASC"));
    }
    PlanBlank();
  }
  if (!FOrderedResult && FGroupedResult && !FSingleRowResult) {
    Plan("Result set will be ordered by the temporary index created for the grouping");
    PlanBlank();
  }
  if (!FMergeQueries.empty()) {
    Plan("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, and any "
         "distinct merging will use a temporary index");
    PlanBlank();
  }
}

}  // namespace norvex
