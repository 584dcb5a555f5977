#pragma once

#include <string>

namespace engine {

// Makes one attribute of an ODBC connection string, "NAME=value", with the
// value in braces when it holds a character that would end or change the
// attribute (';', '{', '}', '=' or blanks at either end); '}' inside is
// doubled. A value that is not valid UTF-8 throws: the connection string
// travels as UTF-16, and no byte sequence may turn into a brace or a ';'
// after the value was checked.
//
// Plain text work, built whether or not the program has the ODBC backend.
std::string odbcAttribute(const std::string& name, const std::string& value);

}  // namespace engine
