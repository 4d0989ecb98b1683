/*
 * Turns a field's text into the word list of a text index. BuildWordList splits the text by two
 * character sets and passes each finished word to AddWord, which asks the token callback before
 * storing it with a position or a count. TextIndexFilter is a separate step that lets a callback
 * replace the text. Each hook loads its callback once per call and falls back to plain indexing
 * when none is assigned or it throws.
 */
#include "engine/storage/text_index.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/locale_string_list.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/stop_words.h"

namespace norvex {

TNORVEXCharSet GetDefaultTextIndexSpaceChars() {
  TNORVEXCharSet set;
  // Starts at 1: a zero byte belongs to neither default set, so it neither ends a word nor joins
  // one.
  for (int c = 1; c <= 255; ++c)
    if (c <= 32 || IsSpace(static_cast<char>(c))) set.set(static_cast<size_t>(c));
  return set;
}

TNORVEXCharSet GetDefaultTextIndexIncludeChars() {
  TNORVEXCharSet set;
  for (int c = 33; c <= 255; ++c)
    if (IsAlphaNumeric(static_cast<char>(c))) set.set(static_cast<size_t>(c));
  return set;
}

void CharSetToBytes(const TNORVEXCharSet& set, uint8_t bytes[32]) {
  std::memset(bytes, 0, 32);
  // Eight characters per byte, lowest bit first: 'A' (65) is bit 1 of byte 8. BytesToCharSet must
  // keep the same layout.
  for (size_t c = 0; c < 256; ++c)
    if (set.test(c)) bytes[c / 8] = static_cast<uint8_t>(bytes[c / 8] | (1u << (c % 8)));
}

TNORVEXCharSet BytesToCharSet(const uint8_t bytes[32]) {
  TNORVEXCharSet set;
  for (size_t c = 0; c < 256; ++c)
    if ((bytes[c / 8] >> (c % 8)) & 1u) set.set(c);
  return set;
}

void GetDefaultTextIndexParams(TNORVEXStringList& stopWords, TNORVEXCharSet& spaceChars,
                               TNORVEXCharSet& includeChars) {
  AddDefaultStopWords(stopWords);
  spaceChars = GetDefaultTextIndexSpaceChars();
  includeChars = GetDefaultTextIndexIncludeChars();
}

void TNORVEXTextIndexHooks::TextIndexFilter(const std::string& tableName, const std::string& fieldName,
                                            const void* input, int32_t inputLength, void*& output,
                                            int32_t& outputLength) {
  // Until a callback succeeds the output is the input pointer itself, so a caller must compare the
  // two before freeing the output.
  output = const_cast<void*>(input);
  outputLength = inputLength;
  const auto callback = FFilterCallback.Load();
  if (!callback.Assigned()) return;
  try {
    std::string text;
    if (inputLength > 0) text.assign(static_cast<const char*>(input), static_cast<size_t>(inputLength));
    callback.Call(tableName, fieldName, text);
    void* block = AllocMem(static_cast<int64_t>(text.size()));
    if (!text.empty()) std::memcpy(block, text.data(), text.size());
    // Set only after the copy, so an exception before this point leaves the input in place.
    output = block;
    outputLength = static_cast<int32_t>(text.size());
  } catch (...) {
    // The text is indexed as it stands (see the header).
  }
}

bool TNORVEXTextIndexHooks::TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                                                 const std::string& word) {
  const auto callback = FTokenFilterCallback.Load();
  if (!callback.Assigned()) return true;
  bool include = true;
  try {
    callback.Call(tableName, fieldName, word, include);
  } catch (...) {
    // Not the flag, which the callback may have cleared before throwing.
    return true;  // see the header
  }
  return include;
}

void TNORVEXTextIndexHooks::AddWord(const std::string& tableName, const std::string& fieldName,
                                    const std::string& word, int32_t position,
                                    TNORVEXLocaleStringList& wordList, bool occurrences) {
  if (!TextIndexTokenFilter(tableName, fieldName, word)) return;
  if (occurrences) {
    const int index = wordList.Add(word);
    // The word's object is its running count: a third sighting turns 2 into 3, and the maximum
    // caps it.
    wordList.PutObject(index, std::min(wordList.GetObject(index) + 1, NORVEX_MAX_WORD_OCCURRENCES));
  } else {
    // A word already in the list keeps the position of its first occurrence.
    wordList.AddObject(word, static_cast<uint32_t>(position));
  }
}

void TNORVEXTextIndexHooks::BuildWordList(const std::string& tableName, const std::string& fieldName,
                                          const char* text, int32_t textLength,
                                          TNORVEXLocaleStringList& wordList, const TNORVEXCharSet& spaceChars,
                                          const TNORVEXCharSet& includeChars, bool occurrences,
                                          bool partialWords) {
  wordList.Clear();
  if (text == nullptr) textLength = 0;
  std::string word;
  word.reserve(NORVEX_MAX_WORD_LENGTH);
  int32_t start = -1;
  for (int32_t i = 0; i < textLength; ++i) {
    const char c = text[i];
    const uint8_t b = static_cast<uint8_t>(c);
    const bool wildcard = partialWords && c == '*';
    // Separators are tested first, so a character in both sets ends the word. With partial words
    // on, '*' is kept even if it is a separator.
    if (spaceChars.test(b) && !wildcard) {
      if (!word.empty()) AddWord(tableName, fieldName, word, start, wordList, occurrences);
      word.clear();
      start = -1;
    } else if (includeChars.test(b) || wildcard) {
      // Characters in neither set are skipped without ending the word: with the default sets
      // "don't" gives "dont". The position is the zero-based byte offset of the first character
      // kept.
      if (start < 0) start = i;
      // An overlong word is cut, and its remaining characters are consumed here rather than
      // starting a second word.
      if (static_cast<int>(word.size()) < NORVEX_MAX_WORD_LENGTH) word.push_back(c);
    }
  }
  // Text that ends without a separator still has its last word pending.
  if (!word.empty()) AddWord(tableName, fieldName, word, start, wordList, occurrences);
}

}  // namespace norvex
