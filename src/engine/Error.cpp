/*
 * Composes an Error's message once, at construction, so adding context means building a new Error
 * around the old one's finished text.
 */
#include "engine/Error.h"

namespace engine {

Error::Error(const std::string& cause, Kind kind)
    : std::runtime_error(cause), kind_(kind) {}

Error::Error(const std::string& context, const std::string& cause, Kind kind)
    : std::runtime_error(context.empty() ? cause : context + ": " + cause),
      kind_(kind) {}

Error withContext(const std::string& context, const Error& e) {
  return Error(context, e.what(), e.kind());
}

}  // namespace engine
