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

// Why the alias file does not define an alias: it is missing, cannot be
// read, or lacks that section (then the ones it has are named).
std::string undefinedAlias(const IniFile& file, const std::string& path) {
  if (!file.exists()) {
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    return format(present ? _("not defined: the alias file {1} cannot be read by this user "
                              "(the administrator keeps the aliases there; "
                              "$AJUSTECUPONS_ALIASES names another file), and no ODBC data "
                              "source has that name")
                          : _("not defined: the alias file {1} does not exist (the "
                              "administrator keeps the aliases there; $AJUSTECUPONS_ALIASES "
                              "names another file), and no ODBC data source has that name"),
                  {path});
  }
  const std::vector<std::string> defined = file.sections();
  std::string names;
  for (const auto& name : defined) names += (names.empty() ? "" : ", ") + name;
  return defined.empty()
             ? format(_("not defined in {1} nor as an ODBC data source (the file defines "
                        "no alias)"),
                      {path})
             : format(_("not defined in {1} nor as an ODBC data source (the file defines "
                        "{2})"),
                      {path, names});
}

// The lines that would define `alias` in the alias file, each quoted, for
// the message of an alias it lacks. Start-up lines that name a server are
// the Firebird kind's, so the alias they are for is a Firebird one, with that
// server; any other alias is taken for an ODBC data source of its own name.
// Never a password: only the server is taken from the start-up lines.
std::string linesToDefine(const std::string& alias, const Params& startup) {
  std::vector<std::string> lines{"[" + alias + "]"};
  if (const auto server = startup.value("SERVER NAME")) {
    lines.push_back("DRIVER=FIREBIRD");
    lines.push_back("SERVER NAME=" + *server);
  } else {
    lines.push_back("DRIVER=ODBC");
    lines.push_back("DSN=" + alias);
  }
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "'" : ", '") + line + "'";
  return text;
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
  } else {
    std::string cause = undefinedAlias(file, path);
    // A file that is there but cannot be read wants its permissions put
    // right, not more lines.
    std::error_code ec;
    if (file.exists() || !std::filesystem::exists(path, ec))
      cause += "; " + format(_("to define it, put these lines in {1}: {2}"),
                             {path, linesToDefine(alias, startup)});
    throw Error(context, cause);
  }
  resolved.params.overrideWith(startup);
  return resolved;
}

}  // namespace engine
