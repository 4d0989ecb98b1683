/*
 * Copies the built-in stop-word table into a caller's list through Add.
 */
#include "engine/foundation/stop_words.h"

#include "engine/foundation/string_list.h"

namespace norvex {

void AddDefaultStopWords(TNORVEXStringList& list) {
  for (const char* word : NORVEXDefaultStopWords) list.Add(word);
}

}  // namespace norvex
