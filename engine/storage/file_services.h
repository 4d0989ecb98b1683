#pragma once

namespace norvex {

class TNORVEXCompressionHooks;
class TNORVEXErrorState;
class TNORVEXFileRegistry;

// What engine files and file copies reach of the engine manager: its registries of open files, its compression
// hooks and its error state. The engine manager owns all three and hands this out; tests and helper programs
// assemble their own.
struct TNORVEXFileServices {
  TNORVEXFileRegistry& Registry;
  TNORVEXCompressionHooks& Compression;
  TNORVEXErrorState& Errors;
};

}  // namespace norvex
