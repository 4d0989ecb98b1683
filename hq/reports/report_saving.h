#pragma once

#include <cstdint>
#include <string>

namespace norvex {

class TNORVEXTable;
class TReportPipeline;

// How a report reaches its "ReportItem" row when the designer saves it: which row it overwrites and what the
// library writes besides the name and the template.

// The item type of a template by its file extension, compared without case: "rtm" 1, "ctm" 2, "dtm" 3,
// anything else 1.
int ItemTypeForExtension(const std::string& extension);

// Makes current the row of the open item table whose "Folder Number", "Item Type" and "Name" (without case)
// are those given: true when there is one, which the save then overwrites; otherwise a row is appended.
bool LocateReportItem(TNORVEXTable& items, int32_t folder, int itemType, const std::string& name);

// The report properties a save stores, as the properties dialog holds them; Password is the value to store.
struct TReportItemProperties {
  std::string Description;
  std::string Author;
  std::string Version = "1";
  std::string Category = "None";
  std::string Password;
  bool Favorite = false;
  bool FactoryReport = false;
};

// The save-end writes through the item pipeline while its row is being inserted or edited: "Item Type",
// "Folder Number", "Size" (the stored template's length), "Date Modified" := the server's time, "Date
// Created"
// := the same when it is empty, then the properties ("Factory Report" "1" or "0").
void WriteSavedReportFields(TReportPipeline& items, int itemType, int32_t folder, int64_t size,
                            double serverNow, const TReportItemProperties& properties);

}  // namespace norvex
