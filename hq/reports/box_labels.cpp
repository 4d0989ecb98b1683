/*
 * Turns the items of one order into label rows for a report. The column table drives the work: it
 * gives the pipeline its columns and tells, for a row's values, whether they are read from the
 * order, read from the item or worked out here. PrepareBoxLabelData picks the order, scans the
 * items and gathers the rows in memory, because a later ingredient line may still extend the last
 * row and the total is known only at the end. Then the rows move into the pipeline.
 */
#include "hq/reports/box_labels.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/table_component.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

using K = TReportVariant::TKind;

constexpr int32_t kBoxPrinter = 1;
// Positions of the label's own columns in LabelColumns().
constexpr size_t kIngredients = 18;
// Positions count from 0, so "Number" is 0, "Receipt Description" 17, "Ingredients" 18 and "Label
// Number" 19. Adding or moving a column ahead of these two means changing both constants.
constexpr size_t kTotalLabels = 20;

// Where a label column's value comes from.
enum class TSource : uint8_t { Order, Item, Label };

// Name is the pipeline's column and also the field to read, unless From names another.
// "OrderItemNumber" needs From because "Number" is already the order's own number.
struct TLabelColumn {
  const char* Name;
  K Kind;
  size_t Width;  // text columns: the characters kept; 0 for any length
  TSource Source;
  const char* From = nullptr;  // the source field when its name differs
};

// Built at the first call and shared afterwards. The order here is the order of the cells in a
// row, for the pipeline's columns and for the rows alike.
const std::vector<TLabelColumn>& LabelColumns() {
  static const std::vector<TLabelColumn> columns{
      {"Number", K::Integer, 0, TSource::Order},
      {"Customer Code", K::String, 10, TSource::Order},
      {"Order Date", K::Double, 0, TSource::Order},
      {"Business Day", K::Double, 0, TSource::Order},
      {"Daily Order Sequence", K::Integer, 0, TSource::Order},
      {"Server", K::String, 10, TSource::Order},
      {"Customer Name", K::String, 30, TSource::Order},
      {"Street 1", K::String, 30, TSource::Order},
      {"Street 2", K::String, 30, TSource::Order},
      {"City", K::String, 20, TSource::Order},
      {"State", K::String, 20, TSource::Order},
      {"Zip Code", K::String, 10, TSource::Order},
      {"Phone", K::String, 20, TSource::Order},
      {"Contact", K::String, 30, TSource::Order},
      {"Service Type", K::String, 10, TSource::Order},
      {"Total Amount", K::Double, 0, TSource::Order},
      {"Time Promised", K::Double, 0, TSource::Order},
      {"Receipt Description", K::String, 45, TSource::Item},
      {"Ingredients", K::String, 0, TSource::Label},
      {"Label Number", K::Integer, 0, TSource::Label},
      {"Total Labels", K::Integer, 0, TSource::Label},
      {"Quantity", K::Integer, 0, TSource::Label},
      {"Cross Street", K::String, 40, TSource::Order},
      {"Address Zone", K::String, 10, TSource::Order},
      {"Driving Instructions", K::String, 0, TSource::Order},
      {"Send Status", K::String, 20, TSource::Item},
      {"OrderItemNumber", K::Integer, 0, TSource::Item, "Number"},
      {"Pay Type", K::String, 20, TSource::Order},
      {"Time Ordered", K::Double, 0, TSource::Order},
      {"Payment Status", K::String, 20, TSource::Order},
      {"Comment", K::String, 0, TSource::Order},
      {"Points Earned", K::Integer, 0, TSource::Order},
      {"Item Amount", K::Double, 0, TSource::Item, "Amount"},
      {"Category", K::String, 20, TSource::Item},
      {"Portion Size", K::Integer, 0, TSource::Item},
      {"Portion ID", K::Integer, 0, TSource::Item},
  };
  return columns;
}

// Reads from the table's current row, so the caller must have the cursor in place. A null field
// stays a null cell and does not become 0 or an empty text.
TReportVariant ValueOf(TNORVEXTable& table, const TLabelColumn& column) {
  TField* field = table.FieldByName(column.From ? column.From : column.Name);
  if (field->IsNull()) return {};
  switch (column.Kind) {
    case K::Integer:
      return TReportVariant(static_cast<int64_t>(field->AsInteger()));
    case K::Double: {
      const TFieldType type = field->DataType();
      // Date and time types are read as date-times and other fields, such as money amounts, as
      // plain numbers; both end up as a double.
      const bool date = type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
      return TReportVariant(date ? field->AsDateTime() : field->AsFloat());
    }
    default: {
      // Converted before it is cut, so the width counts the converted text and not UTF-8 bytes. A
      // street of 35 letters in a column of 30 keeps its first 30.
      std::string text = UTF8ToAnsi(field->AsString());
      if (column.Width > 0 && text.size() > column.Width) text.resize(column.Width);
      return TReportVariant(text);
    }
  }
}

// A null flag counts as false, so an item whose flags were not set is not skipped for them.
bool IsTrue(TNORVEXTable& table, const char* field) {
  TField* f = table.FieldByName(field);
  return !f->IsNull() && f->AsBoolean();
}

// The order the labels are for: the last open one scanning back from the last order, else the first.
bool FindLabelOrder(TNORVEXTable& orders) {
  // The result is the cursor's position: the caller reads the chosen order from the current row.
  // The index puts the highest number last, so with orders 1 and 2 open and 3 closed the scan
  // stops on 2.
  orders.SetIndexName("BY NUMBER");
  for (orders.Last(); !orders.Bof(); orders.Prior()) {
    if (orders.FieldByName("Status")->AsString() == "Open") return true;
  }
  // The scan has run off the front without a match. Eof straight after First() means that the
  // table is empty, the one case that gives false.
  orders.First();
  return !orders.Eof();
}

// Strips blanks only, not tabs or line ends. For "  no onion " the first letter is at 2 and the
// last at 9, so 8 characters are kept; a text of nothing but blanks gives an empty string.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::unique_ptr<TMemoryPipeline> MakeBoxLabelPipeline() {
  std::vector<TMemoryPipeline::TColumn> columns;
  for (const TLabelColumn& column : LabelColumns()) columns.push_back({column.Name, column.Kind});
  return std::make_unique<TMemoryPipeline>("BoxLabelData", std::move(columns));
}

void PrepareBoxLabelData(TMemoryPipeline& labels, TNORVEXTable& orders, TNORVEXTable& items,
                         TNORVEXTable& products) {
  // Emptied before an order is looked for, so labels of an earlier call do not survive when there
  // is none.
  labels.Open();
  labels.Clear();
  if (FindLabelOrder(orders)) {
    const int32_t order = orders.FieldByName("Number")->AsInteger();
    // An ingredient line belongs to the product before it, so the result depends on the order in
    // which this index delivers the items.
    items.SetIndexName("BY ORDER NUMBER");
    products.SetIndexName("BY CODE");
    const std::vector<TLabelColumn>& columns = LabelColumns();
    std::vector<std::vector<TReportVariant>> rows;
    // The running sum of the labelled quantities, not the number of rows.
    int64_t counter = 0;
    // Empty until a product is looked up; an empty value compares unequal to the box printer, so
    // ingredient lines ahead of the first product are dropped.
    std::optional<int32_t> lastBoxLabel;  // the box label of the product looked up last
    for (items.First(); !items.Eof(); items.Next()) {
      if (items.FieldByName("Order Number")->AsInteger() != order) continue;
      // Items skipped from here to the refund check leave lastBoxLabel alone, so an ingredient
      // line after them still follows the product looked up before.
      if (IsTrue(items, "Prep Printed")) continue;
      const bool leader = IsTrue(items, "Group Leader");
      const int32_t tab = items.FieldByName("Tab Number")->AsInteger();
      if (leader && items.FieldByName("Menu ID")->AsInteger() == -7 && tab == 0) continue;
      if (leader && items.FieldByName("Type")->AsString() == "Z") continue;
      if (IsTrue(items, "Is Refund Item")) continue;
      if (!leader && tab == 0) {
        // After a product for printer 2 this is false, so its ingredients do not end up on the
        // label of the box product before it.
        if (lastBoxLabel == kBoxPrinter && !rows.empty()) {
          TReportVariant& ingredients = rows.back()[kIngredients];
          const std::string line = Trim(UTF8ToAnsi(items.FieldByName("Receipt Description")->AsString()));
          const std::string before = ingredients.IsNull() ? std::string() : ingredients.AsString();
          // The first line stands alone and later ones follow a comma: "no onion", then "no onion,
          // extra salt".
          ingredients = TReportVariant(before.empty() ? line : before + ", " + line);
        }
        continue;
      }
      TField* product = items.FieldByName("Product");
      // A product code that is not in the table counts as the box printer's, so the item still
      // gets a label.
      const int32_t boxLabel =
          products.FindKey({product->Value()}) ? products.FieldByName("Box Label")->AsInteger() : kBoxPrinter;
      // Recorded before the skip below, so that the ingredients of a product for another printer
      // are dropped along with it.
      lastBoxLabel = boxLabel;
      if (boxLabel != kBoxPrinter) continue;
      const int64_t quantity = items.FieldByName("Quantity")->AsInteger();
      // Raised before the row is built, so "Label Number" is the last number of the item's range:
      // quantities 2, 3 and 1 give 2, 5 and 6.
      counter += quantity;
      std::vector<TReportVariant> row;
      for (const TLabelColumn& column : columns) {
        if (column.Source == TSource::Order) {
          row.push_back(ValueOf(orders, column));
        } else if (column.Source == TSource::Item) {
          row.push_back(ValueOf(items, column));
        } else if (std::string(column.Name) == "Label Number") {
          row.push_back(TReportVariant(counter));
        } else if (std::string(column.Name) == "Quantity") {
          row.push_back(TReportVariant(quantity));
        } else {
          // "Ingredients" and "Total Labels" start as null; the first is filled by later
          // ingredient lines, the second after the scan.
          row.push_back({});
        }
      }
      rows.push_back(std::move(row));
    }
    for (std::vector<TReportVariant>& row : rows) {
      // By now the counter is the final sum, so the rows of quantities 2, 3 and 1 all get 6.
      row[kTotalLabels] = TReportVariant(counter);
      labels.AddRow(std::move(row));
    }
  }
  labels.First();
}

}  // namespace norvex
