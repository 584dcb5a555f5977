#pragma once

#include <filesystem>
#include <fstream>

#include "support/Environment.h"
#include "support/TempDir.h"

namespace testsupport {

// The folder of the ODBC data sources that $ODBCINI names for this test
// program, with PostgreSQL's driver registered in odbcinst.ini
// ($ODBCSYSINI). One for the program: the driver manager keeps what it read
// of a data source for a while, by the file's name and the data source's,
// so each server's sources go into the one odbc.ini, under names of their
// own.
inline const std::filesystem::path& dataSourceFolder() {
  static const TempDir folder;
  static const bool ready = [] {
    std::ofstream(folder / "odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n"
                                           << "CommLog=0\nDebug=0\n";
    setEnv("ODBCINI", (folder / "odbc.ini").string());
    setEnv("ODBCSYSINI", folder.str());
    return true;
  }();
  (void)ready;
  return folder.path();
}

}  // namespace testsupport
