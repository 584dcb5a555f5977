#include "engine/AliasConfig.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/Error.h"
#include "engine/IniFile.h"
#include "engine/Text.h"
#include "engine/Translate.h"

namespace engine {

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Where unixODBC looks for data sources: the user's file, then the system's.
std::vector<std::string> odbcDataSourceFiles() {
  std::vector<std::string> files;
  if (const char* odbcIni = std::getenv("ODBCINI"); odbcIni && *odbcIni) files.push_back(odbcIni);
  if (const char* home = std::getenv("HOME"); home && *home)
    files.push_back(std::string(home) + "/.odbc.ini");
  files.push_back(envOr("ODBCSYSINI", "/etc") + "/odbc.ini");
  return files;
}

bool isOdbcDataSource(const std::string& name) {
  if (equalsNoCase(name, "ODBC Data Sources") || equalsNoCase(name, "ODBC")) return false;
  for (const auto& file : odbcDataSourceFiles())
    if (IniFile(file).hasSection(name)) return true;
  return false;
}

}  // namespace

std::string aliasFilePath() {
  return envOr("AJUSTECUPONS_ALIASES", "/etc/ajustecupons/aliases.ini");
}

ResolvedAlias resolveAlias(const std::string& alias, const Params& startup) {
  const std::string path = aliasFilePath();
  const std::string context = format(_("Alias '{1}'"), {alias});
  IniFile file(path);
  ResolvedAlias resolved;
  if (file.hasSection(alias)) {
    for (const auto& [key, value] : file.sectionValues(alias)) {
      if (equalsNoCase(key, "DRIVER"))
        resolved.driver = upper(value);
      else
        resolved.params.add(key + "=" + value);
    }
    if (resolved.driver.empty())
      throw Error(context, format(_("no DRIVER= line in its section of {1}"), {path}));
  } else if (isOdbcDataSource(alias)) {
    resolved.driver = "ODBC";
    resolved.params.add("DSN=" + alias);
  } else if (!file.exists()) {
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    throw Error(context,
                format(present ? _("not defined: the alias file {1} cannot be read by this user "
                                   "(the administrator keeps the aliases there; "
                                   "$AJUSTECUPONS_ALIASES names another file), and no ODBC data "
                                   "source has that name")
                               : _("not defined: the alias file {1} does not exist (the "
                                   "administrator keeps the aliases there; $AJUSTECUPONS_ALIASES "
                                   "names another file), and no ODBC data source has that name"),
                       {path}));
  } else {
    const std::vector<std::string> defined = file.sections();
    std::string names;
    for (const auto& name : defined) names += (names.empty() ? "" : ", ") + name;
    throw Error(context,
                defined.empty()
                    ? format(_("not defined in {1} nor as an ODBC data source (the file defines "
                               "no alias)"),
                             {path})
                    : format(_("not defined in {1} nor as an ODBC data source (the file defines "
                               "{2})"),
                             {path, names}));
  }
  resolved.params.overrideWith(startup);
  return resolved;
}

}  // namespace engine
