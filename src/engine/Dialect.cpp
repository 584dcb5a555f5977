#include "engine/Dialect.h"

namespace engine {

namespace {

// SQLite, opened by its own library: rowid is the table's own order; the
// write lock is taken when the transaction begins (BEGIN IMMEDIATE), so no
// row lock is needed; the library tells the id of the row just stored.
Dialect makeSqlite() {
  Dialect d;
  d.name = "SQLite";
  d.rowId = "rowid";
  d.limit = " LIMIT {n}";
  d.storageTypeFunction = "typeof";
  // The library's default bound since 3.32; every statement the program
  // makes stays far below it.
  d.maxParameters = 32766;
  return d;
}

// Firebird: a row is named by RDB$DB_KEY, whose bytes do not sort in the
// table's order (the record number inside it is little-endian), so the
// table's own order is that of a plain SELECT without ORDER BY.
Dialect makeFirebird() {
  Dialect d;
  d.name = "Firebird";
  d.rowId = "RDB$DB_KEY";
  d.pagesByKeyset = false;
  d.insertReturning = " RETURNING RDB$DB_KEY";
  // Valid only inside a transaction begun by the program.
  d.rowLock = " WITH LOCK";
  d.bulkInsert = Dialect::BulkInsert::ExecuteBlock;
  // A statement's input message is bounded (64 KB). A block's cost per row
  // grows with its size: 10,000 rows took 0.52 s in blocks of 64 and 0.83 s
  // in blocks of 128 (0.59 and 0.73 s at 1 ms a round trip).
  d.maxParameters = 3000;
  d.maxRowsPerInsert = 64;
  return d;
}

// PostgreSQL: ctid names a row's place in the table and changes when the row
// is updated, so UPDATEs return the new one. Rows come in the table's own
// order from one plain SELECT (the driver reads the whole result);
// synchronized scans are off so that a scan always starts at the table's
// first page.
Dialect makePostgreSql() {
  Dialect d;
  d.name = "PostgreSQL";
  d.rowId = "ctid";
  d.rowIdParameter = "CAST(? AS tid)";
  d.pagesByKeyset = false;
  d.limit = " LIMIT {n}";
  d.rowLock = " FOR UPDATE";
  d.insertReturning = " RETURNING ctid";
  d.updateReturning = " RETURNING ctid";
  d.rowIdMovesOnUpdate = true;
  // The server's own way of following a row's versions (kept for ODBC
  // drivers' cursors).
  d.latestRowId = "SELECT currtid2(?, CAST(? AS tid))";
  d.savepoint = "SAVEPOINT {name}";
  d.rollbackToSavepoint = "ROLLBACK TO SAVEPOINT {name}";
  d.releaseSavepoint = "RELEASE SAVEPOINT {name}";
  d.commitStatement = "COMMIT";
  // Plans made afresh for each execution: a statement prepared while a
  // table was nearly empty (the billing table at a first run) would
  // otherwise keep scanning it whole as the run fills it.
  // A commit is confirmed once it is on disk, and on the synchronous
  // standbys where the server has them, whatever the server's default: a
  // commit the server may still forget (synchronous_commit off, a crash or
  // a failover right after) would be reported posted and posted again by
  // the next run under the same key.
  // One statement, one round trip.
  d.sessionSetup = {
      "SET lock_timeout = {n}; SET synchronize_seqscans = off; "
      "SET plan_cache_mode = force_custom_plan; SET synchronous_commit = on"};
  // The driver's own savepoint around every statement would release ours:
  // the program rolls back to its savepoints itself.
  d.connectAttributes = {"Protocol=7.4-0"};
  d.lockStates = {"55P03", "40001", "40P01"};
  // Shut down, crashed, starting; and a server that cannot write (a
  // standby, the connection having landed on one during a failover).
  d.lostStates = {"57P01", "57P02", "57P03", "25006"};
  // query_canceled; statement_timeout gives it too, hence only after a cancel.
  d.cancelStates = {"57014"};
  d.maxParameters = 32767;
  // A whole column in one array parameter: 30,000 rows of 20 columns took
  // 0.41 s as 1,000-row unnests against 0.70-0.95 s as multi-row VALUES
  // (a parameter a value, each converted by the driver); the driver's
  // parameter arrays send each row as an INSERT of its own. 4,000 rows a
  // statement instead (a batch's stock lines in one) saved 2.5% with a
  // round trip of 1 ms and cost 1.1 MB more at the peak: 1,000 kept.
  d.bulkInsert = Dialect::BulkInsert::ColumnArrays;
  d.maxRowsPerInsert = 1000;
  // Items of 10,000 coupons: 0.16 s through a join on the keys' arrays,
  // 0.57 s as ORs of 128 (number, serial) pairs, planned at every execution.
  d.keyArrays = true;
  // format_type without a type modifier: bpchar stays bpchar (character
  // alone would be character(1)); each value is then checked against the
  // column's length when it is stored, as a value written into it is.
  d.columnTypes =
      "SELECT attname, format_type(atttypid, -1) FROM pg_catalog.pg_attribute "
      "WHERE attrelid = CAST(? AS regclass) AND attnum > 0 AND NOT attisdropped";
  return d;
}

// Microsoft SQL Server: no row ids, so a table's identity column names its
// rows (and its clustered order is the table's own); the new identity comes
// from the INSERT's own batch.
Dialect makeSqlServer() {
  Dialect d;
  d.name = "Microsoft SQL Server";
  d.limit = " OFFSET 0 ROWS FETCH NEXT {n} ROWS ONLY";
  d.tableLockHint = " WITH (UPDLOCK, ROWLOCK)";
  d.insertReturning = "; SELECT CAST(SCOPE_IDENTITY() AS BIGINT)";
  d.savepoint = "SAVE TRANSACTION {name}";
  d.rollbackToSavepoint = "ROLLBACK TRANSACTION {name}";
  d.sessionSetup = {"SET LOCK_TIMEOUT {n}"};
  d.lockStates = {"40001"};
  d.lockCodes = {1205, 1222};
  d.maxParameters = 2100;
  return d;
}

// SQLite through its ODBC driver: the driver cannot hand over the new row's
// id, so it is asked for; transactions are the file's own statements.
Dialect makeSqliteOdbc() {
  Dialect d;
  d.name = "SQLite";
  d.rowId = "rowid";
  d.storageTypeFunction = "typeof";
  d.limit = " LIMIT {n}";
  d.lastInsertId = "SELECT last_insert_rowid()";
  d.begin = "BEGIN IMMEDIATE";
  d.commit = "COMMIT";
  d.rollback = "ROLLBACK";
  d.savepoint = "SAVEPOINT {name}";
  d.rollbackToSavepoint = "ROLLBACK TO SAVEPOINT {name}";
  d.releaseSavepoint = "RELEASE SAVEPOINT {name}";
  d.changeCounter = "PRAGMA data_version";
  d.connectAttributes = {"Timeout={n}"};
  d.lockCodes = {5, 6};
  // Its SQLCancel does not end the busy wait, and closes the statement
  // under the feet of the thread running it: a wait runs to its timeout.
  d.cancelsWaits = false;
  d.kindsFromTypeName = true;
  d.utf8SqlText = true;
  return d;
}

}  // namespace

std::string Dialect::quoteIdentifier(std::string_view identifier) const {
  std::string out = "\"";
  for (char c : identifier) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string Dialect::withNumber(std::string_view text, long long n) {
  std::string out(text);
  const std::string number = std::to_string(n);
  for (std::size_t at = out.find("{n}"); at != std::string::npos;
       at = out.find("{n}", at + number.size()))
    out.replace(at, 3, number);
  return out;
}

const Dialect& sqliteDialect() {
  static const Dialect d = makeSqlite();
  return d;
}

const Dialect& firebirdDialect() {
  static const Dialect d = makeFirebird();
  return d;
}

const Dialect& postgreSqlDialect() {
  static const Dialect d = makePostgreSql();
  return d;
}

const Dialect& sqlServerDialect() {
  static const Dialect d = makeSqlServer();
  return d;
}

const Dialect& sqliteOdbcDialect() {
  static const Dialect d = makeSqliteOdbc();
  return d;
}

const Dialect* odbcDialectNamed(std::string_view dbmsName) {
  for (const Dialect* d : {&postgreSqlDialect(), &sqliteOdbcDialect(), &sqlServerDialect()})
    if (dbmsName == d->name) return d;
  return nullptr;
}

}  // namespace engine
