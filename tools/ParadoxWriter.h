#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "import/CodePage.h"

struct px_doc;

// Paradox tables written through pxlib, as an older installation of the
// shop kept them: for the tests of ajustecupons-import and the demo of it.
namespace gendb {

struct ParadoxFieldSpec {
  std::string name;
  int type;  // pxlib's field type: pxfAlpha, pxfLong, ...
  int length;
  int decimals = 0;  // BCD only
};

// Blank (monostate); whole numbers for short, long, auto-increment and
// logical fields; double for number and money fields; text for the others:
// UTF-8 for alpha and memo fields, bytes for binary ones, digits for BCD
// ("-123.45"), "YYYY-MM-DD HH:MM:SS[.SSS]" for dates, times (of day 0,
// 1899-12-30) and timestamps.
using ParadoxValue = std::variant<std::monostate, std::int64_t, double, std::string>;

struct ParadoxSettings {
  int codePage = 1252;  // recorded in the header; the text is written in it
  int textCodePage = 0;  // the text's code page where it is not the one recorded
  int keyFields = 0;    // the table is keyed on its first keyFields fields
  std::string password;  // "" for none
};

// Writes `file` (and NAME.MB for blobs, NAME.PX for a keyed table).
// Throws std::runtime_error.
class ParadoxWriter {
 public:
  ParadoxWriter(const std::filesystem::path& file, std::vector<ParadoxFieldSpec> fields,
                const ParadoxSettings& settings);
  ~ParadoxWriter();
  ParadoxWriter(const ParadoxWriter&) = delete;
  ParadoxWriter& operator=(const ParadoxWriter&) = delete;

  // One record, a value per field in field order.
  void add(const std::vector<ParadoxValue>& values);
  // Writes the primary index of a keyed table and closes the files.
  void close();

 private:
  struct DocDeleter {
    void operator()(px_doc* doc) const;
  };

  void put(const ParadoxFieldSpec& field, char* data, const ParadoxValue& value);

  std::filesystem::path file_;
  std::vector<ParadoxFieldSpec> fields_;
  ParadoxSettings settings_;
  importer::CodePage codePage_;
  std::unique_ptr<px_doc, DocDeleter> doc_;
  std::vector<char> record_;
  int records_ = 0;
};

}  // namespace gendb
