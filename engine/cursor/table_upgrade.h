#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/field_definition.h"
#include "engine/foundation/md5.h"

namespace norvex {

// The record hash of an upgraded record: MD5 of the slot from byte 25 to recordLength with every BLOB and hidden
// field cleared (hashBuffer, recordLength bytes, is the work area); without BLOB fields the whole slot from
// byte 25, as every table write hashes it.
void CalcUpgradeRecordHash(const uint8_t* recordBuffer, uint8_t* hashBuffer, TMD5Digest& digest,
                           const std::vector<TNORVEXFieldDefinition>& fieldDefinitions, uint16_t fieldCount,
                           uint16_t recordLength);

// A minimum, maximum or default text of the older formats in the engine's ANSI form, read in the process's
// current locale settings: the date, time and timestamp words become CURRENT_DATE, CURRENT_TIME and
// CURRENT_TIMESTAMP, locale dates, times and numbers their ANSI texts. Other types and texts stay as they are.
std::string ConvertExpressionToAnsi(const std::string& text, uint8_t dataType);

}  // namespace norvex
