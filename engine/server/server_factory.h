#pragma once

#include <memory>

#include "engine/storage/server_admin.h"

namespace norvex {

// The server factory of a server engine: this library's server manager for the settings, its configuration read
// and neither listener listening yet.
std::unique_ptr<TNORVEXServerManagerService> CreateServerManager(const TNORVEXServerSettings& settings);

}  // namespace norvex
