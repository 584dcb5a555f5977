#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

// The process's environment variable `name` set to `value`, or removed.
// Windows has neither setenv nor unsetenv: _putenv_s with an empty value
// removes a variable there.
inline void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetEnv(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

}  // namespace testsupport
