// Lowest and highest key bytes in index order: the padding behind the leading part of search and range keys.
//
// "Lowest" and "highest" follow CompareKeys: bytes compare as unsigned bytes except the characters of string
// fields under a locale, which compare by the locale's collation (FCharMap lists the 256 byte values in that
// order, byte 0 first); a descending field reverses both. Padding never writes past the key fields' blocks
// and the key size.
#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/os_locale.h"
#include "engine/storage/data_types.h"

namespace norvex {

namespace {

// The text-index key: flag and field number, the 61-byte word, the record ID.
constexpr int32_t kTextWordAt = 3;
constexpr int32_t kTextWordEnd = 63;  // last byte of the word
constexpr int32_t kTextIDAt = 64;

}  // namespace

uint8_t TNORVEXCursor::GetCharMapPos(uint8_t value) const {
  if (FCharMap == nullptr) return value;
  for (size_t i = 0; i < FCharMap->size(); ++i)
    if ((*FCharMap)[i] == value) return static_cast<uint8_t>(i);
  return 0;
}

uint8_t TNORVEXCursor::GetNextChar(uint8_t value) const {
  if (FCharMap == nullptr) return value == 255 ? value : static_cast<uint8_t>(value + 1);
  size_t i = GetCharMapPos(value);
  while (i < 255) {
    ++i;
    if (CompareChar(FLocaleID, static_cast<char>((*FCharMap)[i]), static_cast<char>(value)) != 0) break;
  }
  return (*FCharMap)[i];
}

uint8_t TNORVEXCursor::GetPriorChar(uint8_t value) const {
  if (FCharMap == nullptr) return value == 0 ? value : static_cast<uint8_t>(value - 1);
  size_t i = GetCharMapPos(value);
  while (i > 0) {
    --i;
    if (CompareChar(FLocaleID, static_cast<char>((*FCharMap)[i]), static_cast<char>(value)) != 0) break;
  }
  return (*FCharMap)[i];
}

bool TNORVEXCursor::EqualToFirstChar(uint8_t value) const {
  const uint8_t first = FCharMap != nullptr ? (*FCharMap)[0] : 0;
  return CompareChar(FLocaleID, static_cast<char>(value), static_cast<char>(first)) == 0;
}

bool TNORVEXCursor::EqualToLastChar(uint8_t value) const {
  const uint8_t last = FCharMap != nullptr ? (*FCharMap)[255] : 255;
  return CompareChar(FLocaleID, static_cast<char>(value), static_cast<char>(last)) == 0;
}

bool TNORVEXCursor::GetIndexFieldDescending(int32_t position) const {
  if (FIndexPos == NORVEX_INDEX_POS_TEXT) return false;
  int32_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) return false;
    offset += GetIndexedSize(*field) + 1;
    if (position < offset) return FKeyDescendingFields[static_cast<size_t>(i)];
  }
  return false;
}

uint8_t TNORVEXCursor::GetIndexFieldDataType(int32_t position) const {
  if (FIndexPos == NORVEX_INDEX_POS_TEXT) {
    if (position < 0 || position >= FKeySize) return 0;
    if (position < kTextWordAt) return NORVEX_WORD;
    return position <= kTextWordEnd ? NORVEX_STRING : NORVEX_INTEGER;
  }
  int32_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) return 0;
    offset += GetIndexedSize(*field) + 1;
    if (position < offset) return field->DataType;
  }
  return 0;
}

int32_t TNORVEXCursor::KeyFieldsLength(int32_t fieldCount) const {
  // Counts above the key fields count as all of them: the padding never runs past the key fields.
  const int32_t count = std::clamp<int32_t>(fieldCount, 0, FKeyFieldCount);
  int32_t length = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) break;
    length += GetIndexedSize(*field) + 1;
  }
  return std::min<int32_t>(length, FKeySize);
}

void TNORVEXCursor::FillKeyBytes(uint8_t* key, int32_t length, bool high) const {
  const uint8_t firstChar = FCharMap != nullptr ? (*FCharMap)[0] : 0;
  const uint8_t lastChar = FCharMap != nullptr ? (*FCharMap)[255] : 255;
  const int32_t start = std::max(length, 0);
  if (FIndexPos == NORVEX_INDEX_POS_TEXT) {
    if (length <= kTextWordEnd - 1) {
      const int32_t from = std::max(kTextWordAt, length + 2);
      for (int32_t i = from; i <= kTextWordEnd && i < FKeySize; ++i) key[i] = high ? lastChar : firstChar;
    }
    for (int32_t i = std::max(kTextIDAt, start); i < FKeySize; ++i) key[i] = high ? 255 : 0;
    return;
  }
  int32_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount && offset < FKeySize; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) break;
    const int32_t end = std::min<int32_t>(offset + GetIndexedSize(*field) + 1, FKeySize);
    if (end > start) {
      // Highest in index order is lowest for a descending field.
      const bool upper = high != FKeyDescendingFields[static_cast<size_t>(i)];
      const uint8_t fill = field->DataType == NORVEX_STRING ? (upper ? lastChar : firstChar) : (upper ? 255 : 0);
      std::memset(key + std::max(offset, start), fill, static_cast<size_t>(end - std::max(offset, start)));
    }
    offset = end;
  }
  // The tail (a non-unique key's record ID) compares ascending.
  for (int32_t i = std::max(offset, start); i < FKeySize; ++i) key[i] = high ? 255 : 0;
}

void TNORVEXCursor::SetLowBytes(uint8_t* key, int32_t length) const { FillKeyBytes(key, length, false); }

void TNORVEXCursor::SetHighBytes(uint8_t* key, int32_t length) const { FillKeyBytes(key, length, true); }

void TNORVEXCursor::FillAllLowBytes(uint8_t* key) const {
  if (FIndexPos == NORVEX_INDEX_POS_TEXT) {
    std::memset(key, 0, static_cast<size_t>(std::min<int32_t>(kTextWordAt, FKeySize)));
    FillKeyBytes(key, 0, false);
    return;
  }
  FillKeyBytes(key, 0, false);
  // A blank sorts first in an ascending field and last in a descending one.
  int32_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount && offset < FKeySize; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) break;
    key[offset] = FKeyDescendingFields[static_cast<size_t>(i)] ? 1 : 0;
    offset += GetIndexedSize(*field) + 1;
  }
}

void TNORVEXCursor::FillAllHighBytes(uint8_t* key) const {
  if (FIndexPos == NORVEX_INDEX_POS_TEXT) {
    std::memset(key, 255, static_cast<size_t>(std::min<int32_t>(kTextWordAt, FKeySize)));
    FillKeyBytes(key, 0, true);
    return;
  }
  FillKeyBytes(key, 0, true);
  int32_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount && offset < FKeySize; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr) break;
    key[offset] = FKeyDescendingFields[static_cast<size_t>(i)] ? 0 : 1;
    offset += GetIndexedSize(*field) + 1;
  }
}

}  // namespace norvex
