#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/string_utils.h"
#include "engine/storage/callback.h"

namespace norvex {

class TNORVEXLocaleStringList;
class TNORVEXStringList;

// Longest word a text index keeps; characters of a longer word beyond this many are dropped.
constexpr int NORVEX_MAX_WORD_LENGTH = 60;
// Highest occurrence count BuildWordList records for one word.
constexpr uint32_t NORVEX_MAX_WORD_OCCURRENCES = 65535;

// Rewrites a field's text before it is indexed.
using TNORVEXTextIndexFilterCallback = void (*)(void* clientData, const std::string& tableName,
                                                const std::string& fieldName, std::string& text);
// Vetoes a single word: include comes in true.
using TNORVEXTextIndexTokenFilterCallback = void (*)(void* clientData, const std::string& tableName,
                                                     const std::string& fieldName, const std::string& word,
                                                     bool& include);

// The characters that end a word by default: 1 to 32, 42 to 47, 58 to 62, 92 and 96.
TNORVEXCharSet GetDefaultTextIndexSpaceChars();
// The characters kept in a word by default: the digits, A to Z, a to z, "_" and 128 to 254. Any character
// that is neither a space nor an include character is dropped without ending the word.
TNORVEXCharSet GetDefaultTextIndexIncludeChars();

// A character set as tables and messages store it: 32 bytes, bit c of the set is bit (c mod 8) of byte c
// div 8.
void CharSetToBytes(const TNORVEXCharSet& set, uint8_t bytes[32]);
TNORVEXCharSet BytesToCharSet(const uint8_t bytes[32]);

// Appends the 22 default stop words to the list and answers the two default sets.
void GetDefaultTextIndexParams(TNORVEXStringList& stopWords, TNORVEXCharSet& spaceChars,
                               TNORVEXCharSet& includeChars);

// The word splitting of full-text indexes with the component layer's two filters. The callbacks may be installed
// and removed at any time: each call takes the filter current when it starts.
class TNORVEXTextIndexHooks {
 public:
  TNORVEXTextIndexHooks() = default;
  TNORVEXTextIndexHooks(const TNORVEXTextIndexHooks&) = delete;
  TNORVEXTextIndexHooks& operator=(const TNORVEXTextIndexHooks&) = delete;

  // Install a callback, or remove it with null.
  void SetTextIndexFilterCallback(void* clientData, TNORVEXTextIndexFilterCallback callback) {
    FFilterCallback.Set(clientData, callback);
  }
  void SetTextIndexTokenFilterCallback(void* clientData, TNORVEXTextIndexTokenFilterCallback callback) {
    FTokenFilterCallback.Set(clientData, callback);
  }

  // With a filter callback, the input as text goes through the callback and the result is copied into a new
  // engine block (output, outputLength). Without a callback, or when the callback raises (a filter that fails
  // must not stop the record from being written, so its exception is dropped), output is the input itself.
  // The caller frees output with DeAllocMem only when it differs from input.
  void TextIndexFilter(const std::string& tableName, const std::string& fieldName, const void* input,
                       int32_t inputLength, void*& output, int32_t& outputLength);

  // True unless the token-filter callback says false; a callback that raises counts as true (its exception is
  // dropped: a faulty filter indexes too much rather than losing words).
  bool TextIndexTokenFilter(const std::string& tableName, const std::string& fieldName,
                            const std::string& word);

  // Clears the word list (sorted under its locale, duplicates ignored) and fills it with the words of the
  // text. A word ends at a space character; include characters are kept, up to 60 of them; other characters
  // are dropped. Each word is offered to TextIndexTokenFilter. With occurrences a word's object is its count
  // (at most 65,535), else the 0-based byte position of the first kept character of its first occurrence.
  // With partial words "*" is kept in words as a wildcard whatever the two sets say (search texts).
  void BuildWordList(const std::string& tableName, const std::string& fieldName, const char* text,
                     int32_t textLength, TNORVEXLocaleStringList& wordList, const TNORVEXCharSet& spaceChars,
                     const TNORVEXCharSet& includeChars, bool occurrences, bool partialWords);

 private:
  void AddWord(const std::string& tableName, const std::string& fieldName, const std::string& word,
               int32_t position, TNORVEXLocaleStringList& wordList, bool occurrences);

  TNORVEXCallback<TNORVEXTextIndexFilterCallback> FFilterCallback;
  TNORVEXCallback<TNORVEXTextIndexTokenFilterCallback> FTokenFilterCallback;
};

}  // namespace norvex
