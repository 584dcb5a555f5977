#include "shell/Settings.h"

#include "engine/IniFile.h"

namespace shell {

ConnectionSettings readConnectionSettings(const std::string& path) {
  const engine::IniFile ini(path);
  ConnectionSettings defaults;
  ConnectionSettings settings;
  settings.tipo = ini.readString(kSettingsSection, "Tipo", defaults.tipo);
  settings.caminho =
      ini.readString(kSettingsSection, "Caminho", defaults.caminho);
  settings.senha = ini.readString(kSettingsSection, "Senha", defaults.senha);
  return settings;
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
}

void startUpConnection(engine::Database& database) {
  configureDatabase(database, readConnectionSettings(kSettingsFile));
  database.connect();
}

}  // namespace shell
