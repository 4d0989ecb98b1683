#pragma once

#include <string>

#include "engine/foundation/exceptions.h"

namespace norvex {
namespace test {

// The message of the conversion error the call raises, or "(no error)".
template <typename F>
std::string ConvertError(F call) {
  try {
    call();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace test
}  // namespace norvex
