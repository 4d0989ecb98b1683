/*
 * Brings the orderings of the engine's sorted lists down to -1, 0 or 1. Numbers go through Order,
 * while names and characters are left to the collation and file name routines. Filter keys and
 * tables are asked through their interfaces, so this code knows nothing of their layout.
 */
#include "engine/storage/comparers.h"

#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/locale_collation.h"
#include "engine/storage/locales.h"

namespace norvex {

namespace {

template <typename T>
int Order(T a, T b) {
  // Compares instead of subtracting: with unsigned numbers 1 - 2 would wrap to a large positive
  // value.
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

int CompareLocaleChars(const TNORVEXLocaleChar& a, const TNORVEXLocaleChar& b) {
  return OSCompareCharNoAccent(a.LocaleID, a.Char, b.Char);
}

int CompareLocales(const TNORVEXLocale& a, const TNORVEXLocale& b) {
  return TNORVEXBuiltInCollation::CompareKind(TNORVEXCollationKind::ckGeneral, a.Name().data(),
                                              a.Name().size(), b.Name().data(), b.Name().size(), false);
}

int CompareFileNames(const std::string& registeredName, const std::string& name) {
  return OSCompareFileNames(TrimText(registeredName), TrimText(name));
}

int CompareLocks(int64_t lockOffset, int64_t offset) { return Order(lockOffset, offset); }

int CompareBufferNumbers(uint32_t bufferNumber, uint32_t number) { return Order(bufferNumber, number); }

int CompareTables(const std::string& tableName, const std::string& name) {
  return OSCompareFileNames(TrimText(tableName), TrimText(name));
}

int CompareFilterKeys(const TNORVEXFilterKey& a, const TNORVEXFilterKey& b) {
  const int c = a.Cursor->CompareKeys(a.Key, b.Key, a.Cursor->KeySize());
  // The cursor may answer with any sign value, such as -5 or 7; this brings it to -1 or 1.
  return Order(c, 0);
}

int CompareTableIDs(const TNORVEXLockOrderedTable& a, const TNORVEXLockOrderedTable& b) {
  const bool hasA = a.HasTableLockManager();
  const bool hasB = b.HasTableLockManager();
  // As false sorts before true, a table without a manager gives -1 against one with it, and two
  // without give 0. TableID is not reached in these cases.
  if (!hasA || !hasB) return Order(hasA, hasB);
  return Order(a.TableID(), b.TableID());
}

}  // namespace norvex
