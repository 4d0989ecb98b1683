/*
 * Supplies the schema run's clock from the computer's local date-time.
 */
#include "hq/schema/schema_run.h"

#include "engine/foundation/os_system.h"

namespace norvex {

double TLocalSchemaClock::Now() { return LocalDateTimeNow(); }

}  // namespace norvex
