#pragma once

#include "engine/odbc/OdbcApi.h"

#include <cstddef>
#include <string>

// Internal to the ODBC backend: text travels to and from the driver as
// UTF-16.
namespace engine {

using WideText = std::basic_string<SQLWCHAR>;

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD (see decodeUtf8).
WideText widen(const std::string& text);

// UTF-16 to UTF-8.
std::string narrow(const SQLWCHAR* text, std::size_t length);
std::string narrow(const WideText& text);

}  // namespace engine
