#pragma once

#include <functional>
#include <string>

#include "engine/Error.h"

namespace testsupport {

// The message of the engine error `action` throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const engine::Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace testsupport
