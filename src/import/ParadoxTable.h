#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "import/CodePage.h"

struct px_doc;

namespace importer {

// One field of a Paradox table as its header declares it.
struct ParadoxField {
  std::string name;  // UTF-8
  int type = 0;      // pxlib's field type (pxfAlpha, pxfLong, ...)
  int length = 0;    // bytes in the record
  int decimals = 0;  // BCD: digits after the decimal point
};

// A value in the form the program's SQLite tables store it: whole numbers,
// floating point, UTF-8 text (date-times as "YYYY-MM-DD HH:MM:SS[.SSS]",
// exact decimals as their digits) or bytes.
struct Cell {
  enum class Kind { Null, Integer, Real, Text, Bytes };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text and Bytes
};

// The memo file (.MB) beside a table: what does not fit in a record's
// blob field. Read by this program, not by pxlib, whose reader of these
// files crashes in the library Debian ships.
class BlobFile {
 public:
  // REQUIRES: `file` exists. Throws engine::Error when it cannot be opened.
  explicit BlobFile(const std::filesystem::path& file);

  // The `length` bytes of the blob that a record's pointer places at
  // `offset`. Throws engine::Error when the file does not hold them.
  std::string read(std::uint32_t offset, std::uint32_t length);

 private:
  std::string bytesAt(std::uint64_t position, std::uint64_t count, const char* what);

  std::filesystem::path path_;
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// A Paradox table (.DB) opened for reading through pxlib. The file is opened
// read-only: nothing here can change it.
class ParadoxTable {
 public:
  // Opens `file`. `codePage` replaces the code page the header records.
  // Throws engine::Error, its message naming the file, when the file is not
  // a Paradox table, is damaged or is password-protected.
  ParadoxTable(const std::filesystem::path& file, std::optional<int> codePage);
  ~ParadoxTable();
  ParadoxTable(const ParadoxTable&) = delete;
  ParadoxTable& operator=(const ParadoxTable&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::vector<ParadoxField>& fields() const { return fields_; }
  int recordCount() const { return recordCount_; }
  // The table is keyed on its first `primaryKeyFields()` fields (0: unkeyed).
  int primaryKeyFields() const { return primaryKeyFields_; }
  // The last number the table's auto-increment field gave out.
  std::int64_t lastAutoIncrement() const { return lastAutoIncrement_; }

  // Record `index` (0-based, in the table's own order), one cell per field.
  // Throws engine::Error naming the file, the record and the field.
  void read(int index, std::vector<Cell>& row);

 private:
  struct DocDeleter {
    void operator()(px_doc* doc) const;
  };
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  [[noreturn]] void damaged(const std::string& cause) const;
  Cell decode(const ParadoxField& field, const char* data);
  Cell decodeBlob(const ParadoxField& field, const char* data);
  std::string text(std::string_view bytes);

  std::filesystem::path path_;
  std::string pxError_;  // the last error pxlib reported
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<px_doc, DocDeleter> doc_;
  std::vector<ParadoxField> fields_;
  int recordCount_ = 0;
  int primaryKeyFields_ = 0;
  std::int64_t lastAutoIncrement_ = 0;
  std::optional<CodePage> codePage_;
  int recordedCodePage_ = 0;
  std::vector<char> record_;
  std::unique_ptr<BlobFile> blobs_;
  bool blobsLookedFor_ = false;
};

}  // namespace importer
