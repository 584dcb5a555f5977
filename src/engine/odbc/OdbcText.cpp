/*
 * Leaves the conversion between UTF-8 and UTF-16 to the engine's Unicode helpers, fixing the code
 * unit to ODBC's SQLWCHAR.
 */
#include "engine/odbc/OdbcText.h"

#include "engine/Unicode.h"

namespace engine {

WideText widen(const std::string& text) { return utf8ToUtf16<SQLWCHAR>(text); }

std::string narrow(const SQLWCHAR* text, std::size_t length) { return utf16ToUtf8(text, length); }

std::string narrow(const WideText& text) { return narrow(text.data(), text.size()); }

}  // namespace engine
