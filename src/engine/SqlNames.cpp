/*
 * Fills SQL templates with one table's quoted names. The constructor quotes the table and its
 * columns once, in the order of the table's description, and sql() then copies the text and swaps
 * each placeholder for the matching quoted name. For a column Id, "SELECT {Id} FROM {}" gets both
 * names in the dialect's quotes.
 */
#include "engine/SqlNames.h"

#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Translate.h"

namespace engine {

SqlNames::SqlNames(Database& database, const std::string& table)
    : info_(database.tableInfo(table)) {
  Connection& connection = database.connection();
  quotedTable_ = connection.dialect().quoteIdentifier(info_.name);
  quotedColumns_.reserve(info_.columns.size());
  for (const ColumnInfo& column : info_.columns)
    quotedColumns_.push_back(connection.dialect().quoteIdentifier(column.name));
}

std::string SqlNames::sql(std::string_view text) const {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find('{', at);
    // Without another brace, open is npos and substr cuts the length down to the remaining text.
    out += text.substr(at, open - at);
    if (open == std::string_view::npos) return out;
    // Another '{' before the '}' also counts as unclosed.
    const std::size_t close = text.find_first_of("{}", open + 1);
    if (close == std::string_view::npos || text[close] != '}')
      throw Error(info_.name, format(_("unclosed '{' in: {1}"), {text}));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out += quotedTable_;
    } else {
      const ColumnInfo* column = info_.column(name);
      if (!column) throw Error(info_.name, "Field '" + std::string(name) + "' not found");
      // The pointer's distance from the first column is the index shared with quotedColumns_.
      out += quotedColumns_[static_cast<std::size_t>(column - info_.columns.data())];
    }
    at = close + 1;
  }
}

}  // namespace engine
