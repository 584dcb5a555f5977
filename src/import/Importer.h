#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "import/ParadoxTable.h"

// Brings the Paradox tables of a folder into the one SQLite file the
// program opens for local tables, Confeccao.sqlite in the same folder.
namespace importer {

struct Options {
  std::filesystem::path folder;
  // Read every table's text in this code page instead of the one its
  // header records.
  std::optional<int> codePage;
  // Put the new file in place of an existing Confeccao.sqlite, which is
  // kept beside it under another name.
  bool replace = false;
};

// The column type a field gets, which the program's open check accepts as
// the kind the Paradox engine delivered: "VARCHAR(20)", "SMALLINT",
// "INTEGER", "FLOAT", "MONEY", "NUMERIC(32,2)", "DATE", "TIME", "DATETIME",
// "BOOLEAN", "MEMO", "BLOB". (An auto-increment field is the table's
// INTEGER PRIMARY KEY AUTOINCREMENT: see importFolder.)
std::string declaredType(const ParadoxField& field);

// Reads every table (*.DB, any letter case) of options.folder and writes
// them, with their rows in the tables' own order, into a new
// Confeccao.sqlite there: a file built beside the target and moved into
// its place only once every table was read whole. The coupon items and
// payments get an index on (N_CUPOM, SERIAL_IMPRESSORA), Faturamento one on
// (Pedido, SerialECF): the columns the adjustment run finds their rows by.
// Writes "NAME: 1,234 rows" per table to `out`, and a progress bar to
// `progress` when it is a terminal. Never writes to a .DB or .MB file.
// Throws engine::Error naming the file at fault; nothing is left behind
// then, and an existing Confeccao.sqlite is as it was.
void importFolder(const Options& options, std::FILE* out, std::FILE* progress);

}  // namespace importer
