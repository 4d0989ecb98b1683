#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/index_page.h"

namespace norvex {

void TNORVEXCursor::GetKeyValues(const uint8_t* recordBuffer, uint8_t* keyBuffer) {
  RaiseCursorError(NORVEX_INDEXCORRUPT);
}
int TNORVEXCursor::CompareNumbers(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
bool TNORVEXCursor::FindScan(const TNORVEXPage&, const uint8_t*, bool, int32_t&, int32_t&) const {
  RaiseCursorError(NORVEX_INDEXCORRUPT);
}
bool TNORVEXCursor::SearchScan(const TNORVEXPage&, const uint8_t*, uint16_t, int32_t&) const {
  RaiseCursorError(NORVEX_INDEXCORRUPT);
}
bool TNORVEXCursor::FindRangeScan(const TNORVEXPage&, const uint8_t*, bool, int32_t&, int32_t&,
                                  const uint8_t*) const {
  RaiseCursorError(NORVEX_INDEXCORRUPT);
}
void TNORVEXCursor::InsertScan(const TNORVEXPage&, const uint8_t*, int32_t&) const { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::DeleteScan(const TNORVEXPage&, const uint8_t*, int32_t&) const { RaiseCursorError(NORVEX_INDEXCORRUPT); }
bool TNORVEXCursor::SearchIndexKeys(const uint8_t*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
bool TNORVEXCursor::VerifyIndexKey(const uint8_t*, int32_t) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
bool TNORVEXCursor::CheckForKeyViolation(const uint8_t*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::RaiseKeyViolationError() const {
  RaiseCursorError(NORVEX_KEYVIOL, {}, FIndexName.empty() ? std::string("Primary") : FIndexName);
}
void TNORVEXCursor::AddIndexKey(const uint8_t*, int32_t) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::RemoveIndexKey(const uint8_t*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::UpdateIndexKey(const uint8_t*, const uint8_t*, int32_t) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
bool TNORVEXCursor::VerifyNextIndexPage(int32_t, const uint8_t*, int32_t) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::BeginIndexKeyInsert(const uint8_t*, int32_t) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::InsertIndexKey(TNORVEXPage*, const uint8_t*, int32_t, int32_t) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::SplitPage(TNORVEXPage*, TNORVEXPage*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::UpdateUpperIndexKeys(TNORVEXPage*, const uint8_t*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::BeginIndexKeyDelete(const uint8_t*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::DeleteIndexKey(TNORVEXPage*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::BalanceLeftPage(TNORVEXPage*, TNORVEXPage*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::BalanceRightPage(TNORVEXPage*, TNORVEXPage*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::MergeLeftPage(TNORVEXPage*, TNORVEXPage*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }
void TNORVEXCursor::MergeRightPage(TNORVEXPage*, TNORVEXPage*) { RaiseCursorError(NORVEX_INDEXCORRUPT); }

}  // namespace norvex
