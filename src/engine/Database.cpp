#include "engine/Database.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "engine/AliasConfig.h"
#include "engine/DataSet.h"
#include "engine/Error.h"
#include "engine/Paths.h"
#include "engine/Text.h"
#include "engine/Translate.h"
#if AJUSTECUPONS_WITH_FIREBIRD
#include "engine/firebird/FirebirdConnection.h"
#endif
#if AJUSTECUPONS_WITH_ODBC
#include "engine/odbc/OdbcConnection.h"
#endif
#include "engine/sqlite/SqliteConnection.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// The local database file in `folder`: the exact name, else the one name
// that differs from it only in letter case; empty when there is neither.
fs::path findLocalFile(const fs::path& folder) {
  const fs::path exact = folder / Database::kLocalFileName;
  std::error_code ec;
  // Anything under the exact name (a folder, a loop of links) is the file
  // the user meant; localFileProblem() says what is wrong with it.
  if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (equalsNoCase(utf8FromPath(it->path().filename()), Database::kLocalFileName))
      return it->path();
  }
  return {};
}

bool isLinkLoop(const std::error_code& ec) {
  return ec == std::errc::too_many_symbolic_link_levels;
}

bool isMissing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

const char* const kCaminhoHint =
    N_("Caminho in Zelqora.ini names the folder that holds Confeccao.sqlite");

// What keeps `folderText` from being the folder of the local tables, or ""
// when it is a folder.
std::string folderProblem(const std::string& folderText) {
  const fs::path folder = pathFromUtf8(folderText);
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  const char* hint = _(kCaminhoHint);
  if (isLinkLoop(ec))
    return format(_("the folder '{1}' cannot be reached: its path is a loop of symbolic links, "
                    "each leading on to another and never to a folder ({2})"),
                  {folderText, hint});
  if (isMissing(ec) || status.type() == fs::file_type::not_found)
    return format(_("the folder '{1}' does not exist ({2})"), {folderText, hint});
  // The system's own reason, in the user's language already.
  if (ec) return format(_("the folder '{1}' cannot be reached: {2}"), {folderText, ec.message()});
  if (status.type() == fs::file_type::directory) return "";
  if (equalsNoCase(utf8FromPath(folder.filename()), Database::kLocalFileName))
    return format(_("'{1}' is a file, not a folder ({2}: name its folder '{3}' instead)"),
                  {folderText, hint, utf8FromPath(folder.parent_path())});
  return format(_("'{1}' is a file, not a folder ({2})"), {folderText, hint});
}

// What keeps `file` from being opened as the database file, or "" when it
// is a file. Its contents are SQLite's to judge.
std::string localFileProblem(const std::string& file) {
  std::error_code ec;
  const fs::file_status status = fs::status(pathFromUtf8(file), ec);
  if (isLinkLoop(ec))
    return format(_("the database file '{1}' cannot be reached: it is a loop of symbolic links, "
                    "each leading on to another and never to a file"),
                  {file});
  if (isMissing(ec) || status.type() == fs::file_type::not_found)
    return format(_("the database file '{1}' does not exist"), {file});
  if (ec) return format(_("the database file '{1}' cannot be reached: {2}"), {file, ec.message()});
  if (status.type() == fs::file_type::directory)
    return format(_("'{1}' is a folder, not a database file"), {file});
  if (status.type() != fs::file_type::regular)
    return format(_("'{1}' is not a regular file, so it cannot be a database file"), {file});
  return "";
}

#ifdef _WIN32
// Why this user may not create files in `folder`, or "". Windows keeps
// that in the folder's access list, which no call reads as a yes or no:
// a file is made there and removed again.
std::string folderWriteProblem(const fs::path& folder) {
  const fs::path probe = folder / (".ajustecupons-" + std::to_string(GetCurrentProcessId()));
  const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::system_category().message(static_cast<int>(GetLastError()));
  CloseHandle(handle);
  return "";
}

// Why this user may not write to `file` (its read-only attribute), or "".
std::string fileWriteProblem(const fs::path& file) {
  if (_waccess(file.c_str(), 2) == 0) return "";
  return std::generic_category().message(errno);
}
#else
std::string folderWriteProblem(const fs::path& folder) {
  if (access(folder.c_str(), W_OK | X_OK) == 0) return "";
  return std::generic_category().message(errno);
}

std::string fileWriteProblem(const fs::path& file) {
  if (access(file.c_str(), W_OK) == 0) return "";
  return std::generic_category().message(errno);
}
#endif

// What keeps this user from writing to the database `file`, or "". SQLite
// would open a file it may not write read-only and fail at the first write;
// in WAL mode it also creates the files <name>-wal and <name>-shm beside it,
// and cannot even read without them.
std::string writeProblem(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string name = utf8FromPath(file.filename());
  if (const std::string reason = folderWriteProblem(folder); !reason.empty())
    return format(_("the folder '{1}' is read-only for this user ({2}): the database works in WAL "
                    "mode, which keeps the files {3}-wal and {3}-shm beside {3}; let this user "
                    "create files in that folder"),
                  {utf8FromPath(folder), reason, name});
  if (const std::string reason = fileWriteProblem(file); !reason.empty())
    return format(_("the database file '{1}' is read-only for this user ({2}); the run writes "
                    "into it, so let this user write to it"),
                  {utf8FromPath(file), reason});
  return "";
}

std::string joinNames(const std::vector<std::string>& names, std::size_t most) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < most; ++i) {
    if (i) text += ", ";
    text += names[i];
  }
  if (names.size() > most) text += ", ...";
  return text;
}

// Where a connection failed: the database, the alias when there is one, and
// what it was connecting to once that is known. Each is one whole phrase, so
// that a translation words it as its language does.
struct ConnectContext {
  std::string database;  // Database::describe()
  std::string alias;     // empty for a driver named directly

  std::string text() const {
    return database + ": " +
           (alias.empty() ? std::string(_("cannot connect"))
                          : format(_("cannot connect through alias '{1}'"), {alias}));
  }
  std::string to(const std::string& target) const {
    return database + ": " +
           (alias.empty() ? format(_("cannot connect to '{1}'"), {target})
                          : format(_("cannot connect through alias '{1}' to '{2}'"),
                                   {alias, target}));
  }
  std::string toOdbc(const std::string& source) const {
    return database + ": " +
           format(_("cannot connect through alias '{1}' to ODBC data source '{2}'"),
                  {alias, source});
  }
};

// A whole number of seconds, or `fallback` when the line is missing.
[[maybe_unused]] int secondsParam(const Params& params, const char* name, int fallback,
                 const std::string& context) {
  const auto value = params.value(name);
  if (!value) return fallback;
  const std::string text(trimmed(*value));
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw Error(context,
                format(_("{1} must be a whole number of seconds, not '{2}'"), {name, text}));
  return std::stoi(text);
}

// A driver this build left out (CMake option AJUSTECUPONS_WITH_<name> off):
// the alias is right, the program is not.
[[maybe_unused]] Error builtWithout(const ConnectContext& context, const std::string& driver,
                                    const std::string& product) {
  return Error(context.text(),
               format(_("the alias needs the {1} driver, but this program was built without {2} "
                        "support; install a build of ajustecupons made with it"),
                      {driver, product}));
}

#if AJUSTECUPONS_WITH_FIREBIRD
// FIREBIRD: SERVER NAME is Firebird's connection string (a file path opens
// the database in this process, host:path reaches a server); USER NAME,
// PASSWORD, ROLE, CHARSET (default UTF8) and LOCK TIMEOUT (seconds a
// statement waits for a row another transaction holds, default 5). Decimal
// columns come as Float unless the lines say ENABLE BCD=TRUE.
std::unique_ptr<Connection> openFirebird(const ConnectContext& context, Params& effective) {
  FirebirdConnection::Options options;
  const auto server = effective.value("SERVER NAME");
  if (!server || trimmed(*server).empty())
    throw Error(context.text(), _("no SERVER NAME parameter given for the FIREBIRD driver"));
  options.database = trimmed(*server);
  if (const auto user = effective.value("USER NAME")) options.user = trimmed(*user);
  if (const auto password = effective.value("PASSWORD")) options.password = *password;
  if (const auto role = effective.value("ROLE")) options.role = trimmed(*role);
  if (const auto charset = effective.value("CHARSET"); charset && !trimmed(*charset).empty())
    options.charset = trimmed(*charset);
  options.lockTimeoutSeconds = secondsParam(effective, "LOCK TIMEOUT", 5, context.text());
  if (!effective.value("ENABLE BCD")) effective.add("ENABLE BCD=FALSE");
  try {
    return FirebirdConnection::open(options);
  } catch (const Error& e) {
    throw withContext(context.to(options.database), e);
  }
}
#else
std::unique_ptr<Connection> openFirebird(const ConnectContext& context, Params&) {
  throw builtWithout(context, "FIREBIRD", "Firebird");
}
#endif

#if AJUSTECUPONS_WITH_ODBC

// ODBC: DSN names the data source (ODBC DRIVER a driver, for a connection
// without one); every other line but this program's own (ENABLE BCD, LOCK
// TIMEOUT) becomes an attribute of the connection string, USER NAME and
// PASSWORD as UID and PWD, and takes the place of the data source's own.
// Values are braced where needed, so no value can add an attribute.
std::unique_ptr<Connection> openOdbc(const ConnectContext& context, Params& effective) {
  std::string connection;
  auto add = [&connection](const std::string& attribute) {
    connection += (connection.empty() ? "" : ";") + attribute;
  };
  std::string source;
  std::set<std::string> seen;
  try {
    for (const auto& line : effective.lines()) {
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string name = upper(trimmed(std::string_view(line).substr(0, equals)));
      const std::string value = line.substr(equals + 1);
      if (name == "DRIVER" || name == "ENABLE BCD" || name == "LOCK TIMEOUT" ||
          name == "RECONNECT TIMEOUT" || name.empty())
        continue;
      // The first line of a name counts, as everywhere in the parameters.
      if (!seen.insert(name).second) continue;
      if (name == "DSN") {
        source = trimmed(value);
        add(odbcAttribute("DSN", source));
      } else if (name == "ODBC DRIVER") {
        source = trimmed(value);
        add(odbcAttribute("DRIVER", source));
      } else if (name == "USER NAME") {
        add(odbcAttribute("UID", std::string(trimmed(value))));
      } else if (name == "PASSWORD") {
        add(odbcAttribute("PWD", value));
      } else {
        add(odbcAttribute(name, value));
      }
    }
  } catch (const Error& e) {
    throw withContext(context.text(), e);
  }
  if (source.empty())
    throw Error(context.text(), _("the alias gives no DSN parameter for the ODBC driver"));
  const int lockTimeout = secondsParam(effective, "LOCK TIMEOUT", 5, context.text());
  if (!effective.value("ENABLE BCD")) effective.add("ENABLE BCD=FALSE");
  try {
    return OdbcConnection::open(connection, lockTimeout);
  } catch (const Error& e) {
    throw withContext(context.toOdbc(source), e);
  }
}
#else
std::unique_ptr<Connection> openOdbc(const ConnectContext& context, Params&) {
  throw builtWithout(context, "ODBC", "ODBC");
}
#endif

}  // namespace

Database::Database(std::string databaseName) : databaseName_(std::move(databaseName)) {}

Database::~Database() {
  try {
    disconnect();
  } catch (...) {
    // A destructor has no one to report to; the file stays consistent since
    // an open transaction is rolled back by SQLite when the handle closes.
  }
}

std::string Database::describe() const { return format(_("Database {1}"), {databaseName_}); }

void Database::requireDisconnected(const char* what) const {
  if (connected())
    throw Error(describe() + ": " + _(what), _("the database is connected; disconnect it first"));
}

void Database::setDriverName(const std::string& driver) {
  requireDisconnected(N_("cannot change the driver"));
  driverName_ = driver;
  aliasName_.clear();
}

void Database::setAliasName(const std::string& alias) {
  requireDisconnected(N_("cannot change the alias"));
  aliasName_ = alias;
  driverName_.clear();
}

Params& Database::params() {
  requireDisconnected(N_("cannot change the parameters"));
  return params_;
}

void Database::setIsolation(Isolation isolation) {
  requireDisconnected(N_("cannot change the transaction isolation"));
  isolation_ = isolation;
}

bool Database::enableBcd() const {
  const auto value = (connected() ? effectiveParams_ : params_).value("ENABLE BCD");
  return !(value && equalsNoCase(trimmed(*value), "FALSE"));
}

std::unique_ptr<Connection> Database::openConnection(Params& effective) const {
  const ConnectContext context{describe(), aliasName_};
  effective = params_;
  std::string file;

  if (!aliasName_.empty()) {
    ResolvedAlias resolved;
    try {
      resolved = resolveAlias(aliasName_, params_);
    } catch (const Error& e) {
      throw withContext(context.text(), e);
    }
    const std::string driver = upper(resolved.driver);
    effective = resolved.params;
    if (driver == "FIREBIRD") return openFirebird(context, effective);
    if (driver == "ODBC") return openOdbc(context, effective);
    if (driver != "SQLITE")
      throw Error(context.text(),
                  format(_("the alias names the driver '{1}', which this program does not know"),
                         {resolved.driver}));
    const auto database = effective.value("DATABASE");
    if (!database || trimmed(*database).empty())
      throw Error(context.text(), _("the alias gives no DATABASE parameter for the SQLITE driver"));
    file = trimmed(*database);
  } else if (equalsNoCase(driverName_, kStandardDriver)) {
    const auto path = params_.value("PATH");
    if (!path)
      throw Error(context.text(),
                  _("no PATH parameter given for the STANDARD driver (check Tipo in Zelqora.ini)"));
    // An empty PATH means the current folder, as it always has for local tables.
    const std::string folderText = trimmed(*path).empty() ? "." : std::string(trimmed(*path));
    const fs::path folder = pathFromUtf8(folderText);
    if (const std::string problem = folderProblem(folderText); !problem.empty())
      throw Error(context.text(), problem);
    const fs::path found = findLocalFile(folder);
    if (found.empty()) {
      // Only a hint for the message: a folder that cannot be listed in full
      // gives the names it could.
      std::error_code ignored;
      std::vector<std::string> paradox;
      for (const fs::path& table : paradoxTablesIn(folder, ignored))
        paradox.push_back(utf8FromPath(table.filename()));
      if (!paradox.empty())
        throw Error(context.text(),
                    format(_("the folder '{1}' holds Paradox tables ({2}) but no {3}; those "
                             "tables must first be brought into {3} (run: ajustecupons-import "
                             "'{1}')"),
                           {folderText, joinNames(paradox, 5), kLocalFileName}));
      throw Error(context.text(),
                  format(_("the folder '{1}' holds no database file {2} (Caminho in Zelqora.ini "
                           "names the folder that holds it)"),
                         {folderText, kLocalFileName}));
    }
    file = utf8FromPath(found);
  } else if (equalsNoCase(driverName_, "SQLITE")) {
    const auto database = params_.value("DATABASE");
    if (!database || trimmed(*database).empty())
      throw Error(context.text(), _("no DATABASE parameter given for the SQLITE driver"));
    file = trimmed(*database);
  } else {
    throw Error(context.text(),
                format(_("the driver '{1}' is not built into this program"), {driverName_}));
  }
  if (std::string problem = localFileProblem(file); !problem.empty())
    throw Error(context.text(), problem);
  if (std::string problem = writeProblem(pathFromUtf8(file)); !problem.empty())
    throw Error(context.text(), problem);

  int busyTimeoutMs = SqliteConnection::kDefaultBusyTimeoutMs;
  if (const auto timeout = effective.value("BUSY TIMEOUT")) {
    const std::string text(trimmed(*timeout));
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw Error(context.text(),
                  format(_("BUSY TIMEOUT must be a whole number of milliseconds, not '{1}'"),
                         {text}));
    busyTimeoutMs = std::stoi(text);
  }

  try {
    return SqliteConnection::open(file, busyTimeoutMs);
  } catch (const Error& e) {
    throw withContext(context.to(file), e);
  }
}

int Database::reconnectTimeoutSeconds() const {
  Params effective = params_;
  if (connected()) {
    effective = effectiveParams_;
  } else if (!aliasName_.empty()) {
    try {
      effective = resolveAlias(aliasName_, params_).params;
    } catch (const Error& e) {
      throw withContext(describe(), e);
    }
  }
  return secondsParam(effective, "RECONNECT TIMEOUT", kDefaultReconnectTimeoutSeconds,
                      describe());
}

void Database::connect() {
  if (connection_) return;
  Params effective;
  std::unique_ptr<Connection> connection;
  try {
    connection = openConnection(effective);
  } catch (const Error& e) {
    if (connectionNote_.empty()) throw;
    // On the same line: a run's composed error, which carries this message,
    // is the last line a script reads.
    throw Error(std::string(e.what()) + "; " + connectionNote_, e.kind());
  }
  effectiveParams_ = std::move(effective);
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection_ = std::move(connection);
  }
  ++connections_;
}

void Database::disconnect() {
  // Copied: closing a data set may unregister nothing, but never rely on it.
  const std::vector<DataSet*> dataSets(dataSets_.begin(), dataSets_.end());
  for (DataSet* dataSet : dataSets) {
    dataSet->releaseDatabase();
  }
  if (inTransaction_) {
    inTransaction_ = false;
    if (connection_) {
      try {
        connection_->rollback();
      } catch (const Error&) {
        // Closing the handle below undoes the transaction all the same.
      }
    }
  }
  users_ = 0;
  dropConnection();
}

Connection& Database::connection() {
  connect();
  return *connection_;
}

void Database::acquire() {
  connect();
  ++users_;
}

void Database::release() {
  if (users_ > 0) --users_;
  dropIfUnused();
}

void Database::dropIfUnused() {
  if (users_ == 0 && !inTransaction_) dropConnection();
}

void Database::dropConnection() {
  // Statements first: they belong to the handle.
  statements_.clear();
  tableInfos_.clear();
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection_.reset();
  }
  effectiveParams_.clear();
}

void Database::cancel() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (connection_) connection_->cancel();
}

void Database::startTransaction() {
  if (inTransaction_)
    throw Error(describe() + ": " + _("cannot start a transaction"),
                _("a transaction is already active"));
  Connection& c = connection();
  try {
    c.begin();
  } catch (const Error& e) {
    dropIfUnused();
    throw withContext(describe() + ": " + _("cannot start a transaction"), e);
  }
  inTransaction_ = true;
}

void Database::commit() {
  if (!inTransaction_)
    throw Error(describe() + ": " + _("cannot commit"), _("no transaction is active"));
  try {
    connection_->commit();
  } catch (const Error& e) {
    // A transaction that cannot commit must not linger holding the write
    // lock, nor be committed later by accident together with other work.
    try {
      connection_->rollback();
    } catch (const Error&) {
    }
    inTransaction_ = false;
    dropIfUnused();
    // Without an answer from the server, nobody here knows how it ended.
    throw withContext(describe() + ": " +
                          (e.connectionLost()
                               ? _("cannot commit the transaction (the connection was lost "
                                   "before the answer: whether it was committed is not known)")
                               : _("cannot commit the transaction (it was rolled back)")),
                      e);
  }
  inTransaction_ = false;
  dropIfUnused();
}

void Database::rollback() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  try {
    connection_->rollback();
  } catch (const Error& e) {
    dropIfUnused();
    throw withContext(describe() + ": " + _("cannot roll back the transaction"), e);
  }
  dropIfUnused();
}

void Database::savepoint(const std::string& name) {
  if (!inTransaction_)
    throw Error(describe() + ": " + format(_("cannot set savepoint '{1}'"), {name}),
                _("no transaction is active"));
  try {
    connection_->savepoint(name);
  } catch (const Error& e) {
    throw withContext(describe() + ": " + format(_("cannot set savepoint '{1}'"), {name}), e);
  }
}

void Database::rollbackToSavepoint(const std::string& name) {
  if (!inTransaction_)
    throw Error(describe() + ": " + format(_("cannot roll back to savepoint '{1}'"), {name}),
                _("no transaction is active"));
  try {
    connection_->rollbackToSavepoint(name);
  } catch (const Error& e) {
    throw withContext(describe() + ": " + format(_("cannot roll back to savepoint '{1}'"), {name}),
                      e);
  }
}

void Database::releaseSavepoint(const std::string& name) {
  if (!inTransaction_)
    throw Error(describe() + ": " + format(_("cannot release savepoint '{1}'"), {name}),
                _("no transaction is active"));
  try {
    connection_->releaseSavepoint(name);
  } catch (const Error& e) {
    throw withContext(describe() + ": " + format(_("cannot release savepoint '{1}'"), {name}), e);
  }
}

const TableInfo& Database::tableInfo(const std::string& table) {
  Connection& c = connection();
  const std::string key = lower(table);
  auto it = tableInfos_.find(key);
  if (it == tableInfos_.end())
    it = tableInfos_.emplace(key, c.describeTable(table, enableBcd())).first;
  return it->second;
}

Statement& Database::cachedStatement(const std::string& sql, StatementUse use) {
  Connection& c = connection();
  auto key = std::make_pair(sql, use);
  auto it = statements_.find(key);
  if (it == statements_.end()) it = statements_.emplace(std::move(key), c.prepare(sql, use)).first;
  return *it->second;
}

std::optional<std::int64_t> Database::changeCounter() {
  if (!connection_) return std::nullopt;
  std::optional<std::int64_t> version;
  try {
    version = connection_->changeCounter();
  } catch (const Error& e) {
    throw withContext(describe() + ": " + _("cannot read the change counter"), e);
  }
  if (!version) return std::nullopt;
  // The backend's counter belongs to one connection; a reconnect starts
  // another series, which must never compare equal to the old one.
  return (connections_ << 40) + *version;
}

void Database::registerDataSet(DataSet* dataSet) { dataSets_.insert(dataSet); }

void Database::unregisterDataSet(DataSet* dataSet) { dataSets_.erase(dataSet); }

}  // namespace engine
