#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/Environment.h"

namespace testsupport {

// Sets an environment variable for the life of the object, then puts back
// what was there before (or removes it), so that one test's settings never
// reach the next test of the same program.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setEnv(name_, value);
  }
  ~ScopedEnv() {
    if (old_)
      setEnv(name_, *old_);
    else
      unsetEnv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
