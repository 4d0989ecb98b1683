#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/variant.h"

namespace norvex {

class TDataSet;
class TNORVEXTable;

// What a window changed in one table since it started watching, so that its Cancel can take every change back:
// rows added are deleted again, rows changed get their former values back and rows deleted are added again.
// Rows are known by their record ID. A row someone else has deleted meanwhile is left alone.
class TRowUndoJournal {
 public:
  using TRowValues = std::vector<std::pair<std::string, Variant>>;

  // From now on the posts and deletes of the table are written down. The table's BeforePost, AfterPost,
  // AfterEdit, AfterCancel and BeforeDelete handlers are chained: set the table's own ones first.
  void Watch(TNORVEXTable& table);

  // The values the current row had when its pending edit began; none without a pending edit.
  const std::optional<TRowValues>& EditOriginal() const { return FEditOriginal; }
  // The text the field had when the pending edit began; none without a pending edit.
  std::optional<std::string> EditOriginalText(const std::string& field) const;

  // Takes back every change written down, the latest first, through a second open view of the same table (so
  // that the watched one's handlers do not run again), and forgets them.
  void Undo(TNORVEXTable& view);

 private:
  enum class TKind { Added, Changed, Deleted };
  struct TStep {
    TKind Kind;
    int32_t RecordID;
    TRowValues Values;  // Changed: the values before; Deleted: the row as it was
  };

  static TRowValues ReadRow(TDataSet& row);
  static void WriteRow(TDataSet& row, const TRowValues& values);

  std::vector<TStep> FSteps;
  std::optional<TRowValues> FEditOriginal;
  bool FPostingInsert = false;
};

}  // namespace norvex
