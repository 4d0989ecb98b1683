/*
 * Decides which item row a saved report goes to and fills in that row's fields. The extension
 * gives the item type, which LocateReportItem uses as part of the key and WriteSavedReportFields
 * stores, so both need the same type and folder for a later save to find the row.
 */
#include "hq/reports/report_saving.h"

#include "engine/components/table_component.h"
#include "platform/base/code_page.h"
#include "platform/report/pipeline.h"

namespace norvex {

int ItemTypeForExtension(const std::string& extension) {
  if (AnsiSameText(extension, "ctm")) return 2;
  if (AnsiSameText(extension, "dtm")) return 3;
  return 1;
}

bool LocateReportItem(TNORVEXTable& items, int32_t folder, int itemType, const std::string& name) {
  // The array follows the order of the field names.
  return items.Locate(
      "Folder Number;Item Type;Name",
      Variant::FromArray({Variant(folder), Variant(static_cast<int32_t>(itemType)), Variant(name)}),
      OptionBit(loCaseInsensitive));
}

void WriteSavedReportFields(TReportPipeline& items, int itemType, int32_t folder, int64_t size,
                            double serverNow, const TReportItemProperties& properties) {
  items.SetFieldValue("Item Type", TReportVariant(itemType));
  items.SetFieldValue("Folder Number", TReportVariant(static_cast<int>(folder)));
  items.SetFieldValue("Size", TReportVariant(size));
  items.SetFieldValue("Date Modified", TReportVariant(serverNow));
  // Only an empty creation date is set, so overwriting a report moves "Date Modified" alone.
  TReportVariant created;
  if (!items.GetFieldValue("Date Created", created) || created.IsNull())
    items.SetFieldValue("Date Created", TReportVariant(serverNow));
  items.SetFieldValue("Description", TReportVariant(properties.Description));
  items.SetFieldValue("Author", TReportVariant(properties.Author));
  items.SetFieldValue("Version", TReportVariant(properties.Version));
  items.SetFieldValue("Category", TReportVariant(properties.Category));
  items.SetFieldValue("Password", TReportVariant(properties.Password));
  items.SetFieldValue("Favorite", TReportVariant(properties.Favorite));
  // Stored as a number; the properties dialog reads it back as text and takes "0" as no.
  items.SetFieldValue("Factory Report", TReportVariant(properties.FactoryReport ? 1 : 0));
}

}  // namespace norvex
