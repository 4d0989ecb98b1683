#pragma once

#include <memory>

#include "platform/report/pipeline.h"

namespace norvex {

class TNORVEXTable;

// The box-label data: one row per label printed on the box printer (number 1) for the items of the open
// order, published to report designers as the pipeline "BoxLabelData". Text is cut to the widths of its
// columns.
std::unique_ptr<TMemoryPipeline> MakeBoxLabelPipeline();

// Fills the labels from the open company tables "Order" (index "BY NUMBER"), "OrderItems" (index "BY ORDER
// NUMBER") and "Product" (index "BY CODE"), emptying them first. The order is the last open one ("Status"
// "Open"), else the first. Items printed already, refunds and group leaders that are no product are skipped;
// a product whose box label is another printer's is skipped; every other product adds its quantity to the
// label count and gets a row. Ingredient lines (not group leaders, "Tab Number" 0) are joined by ", " into
// the "Ingredients" of the last label row when the product looked up last, labelled or skipped, is the box
// printer's. Every row's "Total Labels" is the final count; the labels are left at their first row.
void PrepareBoxLabelData(TMemoryPipeline& labels, TNORVEXTable& orders, TNORVEXTable& items,
                         TNORVEXTable& products);

}  // namespace norvex
