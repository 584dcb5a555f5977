#pragma once

#include <string>

#include "engine/Params.h"

namespace engine {

// The machine's list of database aliases, kept by the administrator in an
// INI file and only read here: the path in $AJUSTECUPONS_ALIASES, else
// /etc/ajustecupons/aliases.ini; on Windows aliases.ini beside the program
// when it is there, else %ProgramData%\ajustecupons\aliases.ini. One section
// per alias with DRIVER= (FIREBIRD, ODBC or SQLITE) and that driver's
// parameters.
struct ResolvedAlias {
  std::string driver;  // upper case: "FIREBIRD", "ODBC", "SQLITE"
  Params params;       // the alias's lines, overridden by the start-up lines
};

std::string aliasFilePath();

// Resolves `alias`:
// 1. a section of the alias file of that name (case-insensitive): its DRIVER
//    and lines, each start-up line replacing the alias's line of that name;
// 2. else an ODBC data source of that name (in $ODBCINI, ~/.odbc.ini or
//    /etc/odbc.ini; on Windows, one the driver manager lists): driver "ODBC"
//    with DSN=<alias> and the start-up lines;
// 3. else throws Error("Alias '<alias>': not defined in <file> nor as an ODBC
//    data source (the file defines ...)"), or, when the alias file is
//    missing or unreadable, an error that says so. Unless the file is there
//    but unreadable, the message ends with the lines to put in the file:
//    '[<alias>]', 'DRIVER=FIREBIRD', 'SERVER NAME=<server>' when `startup`
//    names a server (SERVER NAME), else '[<alias>]', 'DRIVER=ODBC',
//    'DSN=<alias>'.
ResolvedAlias resolveAlias(const std::string& alias, const Params& startup);

}  // namespace engine
