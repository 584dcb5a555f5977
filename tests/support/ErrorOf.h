#pragma once

#include <functional>
#include <string>

#include "engine/Database.h"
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

// The message of the engine error connecting `db` throws, or "(connected)".
inline std::string connectError(engine::Database& db) {
  try {
    db.connect();
  } catch (const engine::Error& e) {
    return e.what();
  }
  return "(connected)";
}

}  // namespace testsupport
