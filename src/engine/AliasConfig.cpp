#include "engine/AliasConfig.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/Error.h"
#include "engine/IniFile.h"
#include "engine/Text.h"
#include "engine/Translate.h"
#ifdef _WIN32
#include "engine/Paths.h"
#if AJUSTECUPONS_WITH_ODBC
#include "engine/odbc/OdbcConnection.h"
#endif
#endif

namespace engine {

namespace {

#ifdef _WIN32

// The variable `name` as a path, read as UTF-16 so that any name comes
// whole; empty when it is not set.
std::filesystem::path envPath(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

// Windows keeps its data sources in the registry: the driver manager lists
// them.
bool isOdbcDataSource(const std::string& name) {
#if AJUSTECUPONS_WITH_ODBC
  for (const auto& source : odbcDataSources())
    if (equalsNoCase(source, name)) return true;
#else
  (void)name;
#endif
  return false;
}

#else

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

#endif

// Where the message of a missing or unreadable alias file says the aliases
// are kept.
const char* whereAliasesAreKept() {
#ifdef _WIN32
  return _("the administrator keeps the aliases there, or in aliases.ini beside the program; "
           "the environment variable AJUSTECUPONS_ALIASES names another file");
#else
  return _("the administrator keeps the aliases there; $AJUSTECUPONS_ALIASES names another "
           "file");
#endif
}

// Why the alias file does not define an alias: it is missing, cannot be
// read, or lacks that section (then the ones it has are named).
std::string undefinedAlias(const IniFile& file, const std::string& path) {
  if (!file.exists()) {
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    return format(present ? _("not defined: the alias file {1} cannot be read by this user "
                              "({2}), and no ODBC data source has that name")
                          : _("not defined: the alias file {1} does not exist ({2}), and no "
                              "ODBC data source has that name"),
                  {path, whereAliasesAreKept()});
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
#ifdef _WIN32
  namespace fs = std::filesystem;
  if (const fs::path file = envPath(L"AJUSTECUPONS_ALIASES"); !file.empty()) return utf8FromPath(file);
  // Beside the program when there is one there (a copy that travels with
  // the program), else the machine's, under %ProgramData%.
  std::error_code ec;
  if (const fs::path folder = runningProgram().parent_path(); !folder.empty()) {
    const fs::path beside = folder / "aliases.ini";
    if (fs::exists(beside, ec)) return utf8FromPath(beside);
  }
  fs::path data = envPath(L"ProgramData");
  if (data.empty()) data = L"C:\\ProgramData";
  return utf8FromPath(data / "ajustecupons" / "aliases.ini");
#else
  return envOr("AJUSTECUPONS_ALIASES", "/etc/ajustecupons/aliases.ini");
#endif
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
