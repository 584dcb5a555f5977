#pragma once

#include <string>

#include "engine/Database.h"

namespace shell {

// The settings file. The name is relative on purpose: it is looked up in the
// process's current folder, not beside the program, so one program file can
// serve several shops each started from its own folder. It is only read.
inline constexpr const char* kSettingsFile = "Zelqora.ini";
inline constexpr const char* kSettingsSection = "BDados";

// The connection settings as read, defaults already applied.
struct ConnectionSettings {
  std::string tipo = "Standard";            // "Standard", "Interbase", "MSSQL"
  std::string caminho = "C:\\Sistemas\\Dados";  // folder, server or alias
  std::string senha;                        // password, "Interbase" only

  // Where "Caminho" came from, for the messages of a failed connection: the
  // settings file looked for (absolute) and whether it, its section and the
  // key were there.
  std::string file;
  bool fileFound = true;
  bool sectionFound = true;
  bool caminhoFound = true;
};

// Reads "Tipo", "Caminho" and "Senha" of the section "BDados". A missing
// file, section or key yields its default; a key present with an empty value
// yields "". Never fails.
ConnectionSettings readConnectionSettings(
    const std::string& path = kSettingsFile);

// What a failure to connect with `settings` should add to its message, or ""
// when the settings explain nothing: an unrecognised kind (the value read
// and the accepted ones), or a "Caminho" that is its default because the
// settings file, its section or the key was not found.
std::string settingsNote(const ConnectionSettings& settings);

// Disconnects `database`, clears its parameter lines and sets it up for the
// kind `settings.tipo`, compared whole and case-sensitively; an unrecognised
// kind leaves the local-table driver alone with no parameters. Its
// connection note becomes settingsNote(settings). Does not connect.
void configureDatabase(engine::Database& database,
                       const ConnectionSettings& settings);

// `--folder DIR`: makes `folder` the process's current folder, as a `cd`
// before starting would, so that Zelqora.ini and every relative folder or
// file it names are read as if the program had been started there. Paths
// the caller took from its own command line must be made absolute first.
// Throws std::runtime_error naming the folder when it does not exist, is no
// folder, holds no Zelqora.ini or cannot be entered; the current folder is
// then unchanged.
void enterShopFolder(const std::string& folder);

// Start-up of the connection, shared by the window and the console: reads
// the settings file of the current folder once, configures `database` and
// connects it. Throws the engine's error when connecting fails; the
// configuration stays in place, so the next cursor that opens tries again.
void startUpConnection(engine::Database& database);

}  // namespace shell
