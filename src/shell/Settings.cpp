#include "shell/Settings.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/IniFile.h"
#include "engine/Paths.h"
#include "engine/Text.h"
#include "engine/Translate.h"

namespace shell {

namespace {

bool isKnownKind(const std::string& tipo) {
  return tipo == "Standard" || tipo == "Interbase" || tipo == "MSSQL";
}

}  // namespace

ConnectionSettings readConnectionSettings(const std::string& path) {
  const engine::IniFile ini(path);
  ConnectionSettings defaults;
  ConnectionSettings settings;
  settings.tipo = ini.readString(kSettingsSection, "Tipo", defaults.tipo);
  settings.caminho =
      ini.readString(kSettingsSection, "Caminho", defaults.caminho);
  settings.senha = ini.readString(kSettingsSection, "Senha", defaults.senha);

  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(engine::pathFromUtf8(path), ec);
  settings.file = ec ? path : engine::utf8FromPath(absolute.lexically_normal());
  settings.fileFound = ini.exists();
  settings.sectionFound = ini.hasSection(kSettingsSection);
  settings.caminhoFound = false;
  if (settings.sectionFound)
    for (const auto& entry : ini.sectionValues(kSettingsSection))
      settings.caminhoFound =
          settings.caminhoFound || engine::equalsNoCase(entry.first, "Caminho");
  return settings;
}

std::string settingsNote(const ConnectionSettings& settings) {
  const std::string name =
      settings.file.empty()
          ? std::string(kSettingsFile)
          : engine::utf8FromPath(engine::pathFromUtf8(settings.file).filename());
  if (!isKnownKind(settings.tipo))
    return engine::format(_("Tipo in {1} is '{2}', which is none of the kinds Standard, "
                            "Interbase and MSSQL (written exactly so, letter case "
                            "included), so no connection settings were given"),
                          {name, settings.tipo});
  if (settings.caminhoFound) return "";
  const std::string folder =
      engine::utf8FromPath(engine::pathFromUtf8(settings.file).parent_path());
  const std::string caminho = ConnectionSettings().caminho;
  if (!settings.fileFound)
    return engine::format(_("{1} was not found in the current folder '{2}', so Caminho is "
                            "its default '{3}'"),
                          {name, folder, caminho});
  if (!settings.sectionFound)
    return engine::format(_("{1} has no section [{2}], so Caminho is its default '{3}'"),
                          {settings.file, kSettingsSection, caminho});
  return engine::format(_("{1} has no Caminho in its section [{2}], so Caminho is its "
                          "default '{3}'"),
                        {settings.file, kSettingsSection, caminho});
}

void configureDatabase(engine::Database& database,
                       const ConnectionSettings& settings) {
  // A driver, an alias or parameters may change only while disconnected.
  database.disconnect();
  engine::Params& params = database.params();
  params.clear();

  // The kinds are tried in this order and compared exactly: "standard" in
  // other letter case is an unrecognised kind, which keeps the local-table
  // driver with no parameters at all.
  if (settings.tipo == "Standard") {
    params.add("PATH=" + settings.caminho);
    params.add("DEFAULT DRIVER=PARADOX");
    params.add("ENABLE BCD=FALSE");
    // The only isolation local tables can start a transaction at.
    database.setIsolation(engine::Isolation::DirtyRead);
  } else if (settings.tipo == "Interbase") {
    database.setAliasName("Pelkor");
    // These lines take the place of the alias's own lines of the same name.
    params.add("SERVER NAME=" + settings.caminho);
    params.add("USER NAME=SYSDBA");
    params.add("password=" + settings.senha);
  } else if (settings.tipo == "MSSQL") {
    database.setAliasName(settings.caminho);
  }
  database.setConnectionNote(settingsNote(settings));
}

void enterShopFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = engine::pathFromUtf8(folder);
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status))
    throw std::runtime_error(
        engine::format(_("the folder '{1}' given with --folder does not exist"), {folder}));
  if (!fs::is_directory(status))
    throw std::runtime_error(
        engine::format(_("'{1}' given with --folder is not a folder"), {folder}));
  // Without its settings file the run would quietly take the defaults'
  // folder, which is never what naming a shop's folder meant.
  if (!fs::exists(path / kSettingsFile, ec))
    throw std::runtime_error(engine::format(
        _("the folder '{1}' given with --folder holds no {2}"), {folder, kSettingsFile}));
  fs::current_path(path, ec);
  if (ec) {
    // The system's reason comes in the user's language already.
    throw std::runtime_error(engine::format(
        _("cannot enter the folder '{1}' given with --folder: {2}"), {folder, ec.message()}));
  }
}

void startUpConnection(engine::Database& database) {
  configureDatabase(database, readConnectionSettings(kSettingsFile));
  database.connect();
}

}  // namespace shell
