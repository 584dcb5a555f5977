// paradoxTablesIn (Database.h), in a file of its own: a program that only
// lists the tables, as the importer does, links none of Database.cpp and so
// none of the client libraries behind it.
#include "engine/Database.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/Paths.h"
#include "engine/Text.h"

namespace engine {

namespace fs = std::filesystem;

std::vector<fs::path> paradoxTablesIn(const fs::path& folder, std::error_code& error) {
  error.clear();
  std::vector<fs::path> tables;
  std::error_code listing;
  for (fs::directory_iterator it(folder, listing), end; !listing && it != end;
       it.increment(listing)) {
    std::error_code type;
    if (equalsNoCase(utf8FromPath(it->path().extension()), ".db") &&
        fs::is_regular_file(it->path(), type))
      tables.push_back(it->path());
    if (type && !error) error = type;
  }
  if (listing && !error) error = listing;
  std::sort(tables.begin(), tables.end());
  return tables;
}

}  // namespace engine
