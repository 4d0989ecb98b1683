#pragma once

#include <string>

#include "engine/components/definition_collections.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/field_definition.h"
#include "engine/foundation/index_definition.h"

namespace norvex {

// The engine's definition records made from a table component's definition collections. Only the members
// named below are set; every other member is zero, KeySize and the offsets included (the cursor's structure
// check computes them). Texts are converted to 8-bit text first and then cut: names to 60 characters, the
// other texts to 100.

// Number, name, native type and subtype, length (strings, bytes, GUIDs), places (BCD), required flag, the
// default, minimum, maximum and description texts, letter case and compression of one field definition.
TNORVEXFieldDefinition EncodeFieldDefinition(const TNORVEXFieldDef& definition);

// The names of a ";" list as the index records count them (an empty list has none).
int CountFieldNames(const std::string& fields);

// An index record: name, the unique, descending and case-insensitive options, the key fields by the numbers
// of the field definitions of those names ("RecordID" -1, "RecordHash" -2, both ignoring case; an unknown
// name fails with "Field '%s' not found"), the descending flag of each key position whose field the
// descending list names, the key compression and the no-key-statistics flag. The primary option is not
// stored: the primary index is the record in slot 0. At most 128 names (the caller checks).
TNORVEXIndexDefinition EncodeIndexDefinition(const TNORVEXFieldDefs& fieldDefs, const std::string& name,
                                             const std::string& fields, TIndexOptions options,
                                             const std::string& descFields, TIndexCompression compression,
                                             bool noKeyStatistics);

// The structure's definition arrays from the collections: one field record per field definition in order;
// slot 0 the primary index (the first index definition when it has the primary option, else a zero record,
// which the cursor makes its default primary index), the other definitions in slots 1 .. n with n as the
// index count, and slot 31 the text index "Sys Text" on the text-index fields (full compression, no key
// statistics). The definitions are within the limits and the primary one first (the caller checks).
void EncodeDefinitions(const TNORVEXFieldDefs& fieldDefs, const TNORVEXIndexDefs& indexDefs,
                       const std::string& textIndexFields, TNORVEXTableStructure& structure);

}  // namespace norvex
