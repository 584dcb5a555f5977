/*
 * Looks a column up by name; the pointer lasts while `columns` stays unchanged.
 */
#include "engine/Backend.h"

#include "engine/Text.h"

namespace engine {

const ColumnInfo* TableInfo::column(std::string_view name) const {
  for (const ColumnInfo& c : columns) {
    if (equalsNoCase(c.name, name)) return &c;
  }
  return nullptr;
}

}  // namespace engine
