#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/cursor.h"

namespace norvex {

// What the text import and export share.
constexpr int32_t NORVEX_TEXT_WINDOW_SIZE = 65536;  // the export's staging and the import's read window
constexpr uint16_t NORVEX_TEXT_MAX_COLUMNS = 1024;

// Raises errorCode with the cursor's names and the message (our texts for refused arguments).
[[noreturn]] void RaiseTextError(TNORVEXCursor& cursor, uint16_t errorCode, const std::string& message,
                                 const std::string& fieldName = {});

// Refuses, before any file is touched, a delimiter that would garble or never end the text: 0, CR, LF, a quote
// and, on import, a blank; and more than 1024 columns.
void CheckTextArguments(TNORVEXCursor& cursor, uint16_t errorCode, char delimiter, uint16_t fieldCount,
                        bool import);

// The cursor position of a column's field definition: the definition itself, else the field of its name
// (9985 when none).
int32_t TextColumnPosition(TNORVEXCursor& cursor, const TNORVEXFieldDefinition* field);

}  // namespace norvex
