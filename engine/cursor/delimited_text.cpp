/*
 * Refuses delimiters and column counts the text import and export can't handle, and finds the
 * cursor position of a column's field definition. A refusal goes through RaiseTextError to the
 * engine manager, carrying the cursor's database and table names, and doesn't return to the
 * caller.
 */
#include "engine/cursor/delimited_text.h"

#include "engine/storage/engine_manager.h"

namespace norvex {

void RaiseTextError(TNORVEXCursor& cursor, uint16_t errorCode, const std::string& message,
                    const std::string& fieldName) {
  cursor.DatabaseManager().GetEngineManager().RaiseError(
      errorCode, {.DatabaseName = cursor.GetProperDatabaseName(),
                  .TableName = cursor.GetProperTableName(),
                  .FieldName = fieldName,
                  .Message = message});
}

void CheckTextArguments(TNORVEXCursor& cursor, uint16_t errorCode, char delimiter, uint16_t fieldCount,
                        bool import) {
  // A 0 would pass for the end of the text and never advance; line ends and quotes would garble the values.
  if (delimiter == 0 || delimiter == '\r' || delimiter == '\n' || delimiter == '"' || delimiter == '\'' ||
      (import && delimiter == ' '))
    RaiseTextError(cursor, errorCode, "Invalid delimiter");
  // The limit itself passes: 1024 columns are accepted, 1025 refused.
  if (fieldCount > NORVEX_TEXT_MAX_COLUMNS) RaiseTextError(cursor, errorCode, "Invalid number of fields");
}

int32_t TextColumnPosition(TNORVEXCursor& cursor, const TNORVEXFieldDefinition* field) {
  for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos)
    if (&cursor.GetFieldDefinition(pos) == field) return pos;
  // A definition held elsewhere, say by another cursor, matches no address above; its name picks
  // this cursor's own definition, whose position the second pass finds.
  const TNORVEXFieldDefinition* named = &cursor.GetFieldDefinitionByName(field->FieldName);
  for (int32_t pos = 1; pos <= cursor.FieldCount(); ++pos)
    if (&cursor.GetFieldDefinition(pos) == named) return pos;
  return 0;
}

}  // namespace norvex
