#pragma once

#include <cstdint>
#include <string>

#include "DemoDatabase.h"
#include "Schema.h"
#include "engine/Backend.h"
#include "engine/Database.h"

// The demo/test database in any database the engine reaches (through an
// alias of the alias configuration): Firebird, and PostgreSQL, SQLite or SQL
// Server through ODBC. The sample is made locally as generate() makes it,
// then copied table by table, so every product holds the very same rows.
namespace gendb {

// The product behind a live connection. Throws std::runtime_error for one
// the generator cannot make tables in.
Dialect dialectOf(engine::Connection& connection);

// Copies the generated tables of the local sample `sqliteFile` (made by
// generate()) into `database`: each table created with the product's column
// types, its rows in the file's order (auto-increment columns numbered
// afresh by the target, which gives the same numbers), then the indexes the
// file has. Rows go in transactions of a few thousand through statements
// prepared once.
//
// A generated table that already exists in the target is an error, naming
// every such table, unless `replace` is set, which drops them first. On
// failure the tables made so far stay (a later call with `replace` makes
// them again). Returns the number of rows copied. Throws std::runtime_error
// (engine::Error included), whose text never holds a password.
std::int64_t copySample(const std::string& sqliteFile, engine::Database& database, bool replace);
// The same into a connection of the caller's (a test's own attachment, say),
// the tables and columns named as `spelling` says.
std::int64_t copySample(const std::string& sqliteFile, engine::Connection& target, bool replace,
                        Spelling spelling = Spelling::Unquoted);

// Generates the sample of `options` in a temporary local file and copies it
// into `database` (see copySample); the temporary file is removed.
Summary generateInto(engine::Database& database, const Options& options, bool replace);

}  // namespace gendb
