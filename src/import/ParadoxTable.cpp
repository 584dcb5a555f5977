#include "import/ParadoxTable.h"

// pxlib's header declares no C linkage of its own.
extern "C" {
#include <paradox.h>
}


#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/Text.h"
#include "engine/Translate.h"

namespace importer {

namespace fs = std::filesystem;

namespace {

// Days between pxlib's day 0 of dates and timestamps and the start of the
// Julian day count that PX_SdnToGregorian reads.
constexpr long kSdnOffset = 1721425;
constexpr std::int64_t kMsPerDay = 86400000;
// A blob field ends with its pointer into the memo file: offset (4 bytes),
// length (4) and modification number (2); the bytes before it hold the
// blob's first bytes (a memo that fits there is held nowhere else).
constexpr int kBlobPointerSize = 10;

std::uint32_t littleEndian32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

bool allZero(const char* data, int length) {
  return std::all_of(data, data + length, [](char c) { return c == 0; });
}

bool isTextBlob(int type) { return type == pxfMemoBLOb || type == pxfFmtMemoBLOb; }

bool isBlob(int type) {
  return isTextBlob(type) || type == pxfBLOb || type == pxfOLE || type == pxfGraphic;
}

Cell textCell(std::string text) {
  Cell cell;
  cell.kind = Cell::Kind::Text;
  cell.bytes = std::move(text);
  return cell;
}

// Date-times as the program stores them: a date at midnight, a time of day
// on day 0 (1899-12-30), as a date-time field holds them.
std::optional<std::string> dateText(long days, std::int64_t msOfDay) {
  int year = 0, month = 0, day = 0;
  PX_SdnToGregorian(days + kSdnOffset, &year, &month, &day);
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
    return std::nullopt;
  const auto ms = static_cast<unsigned>(msOfDay);
  return engine::dateTimeToText(engine::dayCountOf(year, month, day, ms / 3600000,
                                                   ms / 60000 % 60, ms / 1000 % 60, ms % 1000));
}

std::optional<std::string> timeText(long ms) {
  if (ms < 0 || ms >= kMsPerDay) return std::nullopt;
  return engine::dateTimeToText(static_cast<double>(ms) / kMsPerDay);
}

// Where the memo file of `table` is: the same name with ".MB", in any
// letter case, as tables copied from Windows come.
fs::path blobFileOf(const fs::path& table) {
  fs::path wanted = table;
  wanted.replace_extension(".MB");
  std::error_code ec;
  if (fs::is_regular_file(wanted, ec)) return wanted;
  for (fs::directory_iterator it(table.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (engine::equalsNoCase(it->path().filename().string(), wanted.filename().string()))
      return it->path();
  }
  return {};
}

// pxlib writes some of its complaints about a table straight to stderr
// rather than through its error handler (that the records its blocks hold
// are not as many as its header counts). While it reads a header, stderr
// goes to a file of its own, so that what it says becomes part of this
// program's error instead of a stray line on the terminal. Without a file
// for it, stderr stays as it is.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_.reset(std::tmpfile());
    if (!file_) return;
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ >= 0 && ::dup2(::fileno(file_.get()), STDERR_FILENO) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Puts stderr back and returns what was written to it meanwhile, its
  // lines joined by "; ".
  std::string release() {
    restore();
    std::string text;
    if (!file_) return text;
    std::rewind(file_.get());
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0;)
      text.append(buffer, n);
    file_.reset();
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string_view line =
          engine::trimmed(std::string_view(text).substr(start, end - start));
      if (!line.empty()) lines += (lines.empty() ? "" : "; ") + std::string(line);
      start = end + 1;
    }
    return lines;
  }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::unique_ptr<std::FILE, Closer> file_;
  int saved_ = -1;
};

}  // namespace

// ---------------------------------------------------------------------------
// BlobFile

BlobFile::BlobFile(const fs::path& file) : path_(file), in_(file, std::ios::binary) {
  std::error_code ec;
  size_ = fs::file_size(file, ec);
  if (!in_ || ec) throw engine::Error(path_.string(), _("cannot be opened for reading"));
}

std::string BlobFile::bytesAt(std::uint64_t position, std::uint64_t count, const char* what) {
  if (position + count > size_)
    throw engine::Error(path_.string(),
                        engine::format(_("is damaged: {1} lies beyond its end"), {what}));
  std::string bytes(count, '\0');
  in_.seekg(static_cast<std::streamoff>(position));
  in_.read(bytes.data(), static_cast<std::streamsize>(count));
  if (!in_) throw engine::Error(path_.string(), engine::format(_("cannot be read: {1}"), {what}));
  return bytes;
}

std::string BlobFile::read(std::uint32_t offset, std::uint32_t length) {
  // The memo file is made of 4 KB blocks. The pointer names a block (its
  // high bytes) and, in its low byte, either 0xFF for a block that holds
  // this one blob, or the slot of the blob in a block shared by small ones.
  const std::uint64_t block = offset & ~0xFFu;
  const unsigned slot = offset & 0xFFu;
  const char type = bytesAt(block, 1, _("a blob's block"))[0];
  if (slot == 0xFF) {
    // type 2: type (1 byte), 4 KB count (2), length (4), modification (2), data
    if (type != 2)
      throw engine::Error(path_.string(), _("is damaged: a blob's block is of the wrong type"));
    const std::string head = bytesAt(block, 9, _("a blob's block"));
    if (littleEndian32(head.data() + 3) != length)
      throw engine::Error(path_.string(),
                          _("is damaged: a blob's length does not match its record"));
    return bytesAt(block + 9, length, _("a blob"));
  }
  // type 3: a 12-byte header, then 64 slots of 5 bytes whose first byte is
  // the blob's place in the block in units of 16 bytes
  if (type != 3 || slot >= 64)
    throw engine::Error(path_.string(), _("is damaged: a blob's block is of the wrong type"));
  const std::string entry = bytesAt(block + 12 + 5 * slot, 5, _("a blob's slot"));
  const auto start = static_cast<unsigned char>(entry[0]);
  if (start == 0)
    throw engine::Error(path_.string(), _("is damaged: a record names an empty blob slot"));
  return bytesAt(block + start * 16u, length, _("a blob"));
}

// ---------------------------------------------------------------------------
// ParadoxTable

void ParadoxTable::DocDeleter::operator()(px_doc* doc) const {
  PX_close(doc);
  PX_delete(doc);
}

ParadoxTable::ParadoxTable(const fs::path& file, std::optional<int> codePage) : path_(file) {
  static const bool booted = [] {
    PX_boot();
    return true;
  }();
  static_cast<void>(booted);

  file_.reset(std::fopen(file.string().c_str(), "rb"));
  if (!file_)
    // The system's reason comes in the user's language already.
    throw engine::Error(path_.string(), engine::format(_("cannot be opened for reading: {1}"),
                                                       {std::strerror(errno)}));
  auto onError = [](pxdoc_t*, int level, const char* message, void* self) {
    if (level != PX_Warning) static_cast<ParadoxTable*>(self)->pxError_ = message ? message : "";
  };
  doc_.reset(PX_new3(onError, nullptr, nullptr, nullptr, this));
  if (!doc_) throw engine::Error(path_.string(), _("out of memory"));
  std::string complaints;  // what pxlib wrote to stderr while reading the header
  {
    StderrCapture capture;
    const int opened = PX_open_fp(doc_.get(), file_.get());
    complaints = capture.release();
    if (opened < 0) damaged(engine::format(_("it is not a Paradox table ({1})"), {pxError_}));
  }

  const pxhead_t& head = *doc_->px_head;
  if (head.px_filetype != pxfFileTypIndexDB && head.px_filetype != pxfFileTypNonIndexDB)
    damaged(_("it is an index, not a Paradox table"));
  if (head.px_encryption != 0)
    throw engine::Error(path_.string(), _("is password-protected; remove its password in Paradox "
                                          "(Restructure) and import again"));
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  const std::uint64_t blockSize = static_cast<std::uint64_t>(head.px_maxtablesize) * 1024;
  const std::uint64_t expected = head.px_headersize + head.px_fileblocks * blockSize;
  if (ec || size < expected)
    damaged(engine::format(_("it is {1} bytes long, its header promises {2} (a file cut short?)"),
                           {std::to_string(size), std::to_string(expected)}));
  // After the size: for a file cut short, that says more than pxlib's
  // count of records. Read as its header counts them, the table would lose
  // records or fail at one it does not hold.
  if (!complaints.empty())
    damaged(engine::format(_("its data blocks do not agree with its header ({1})"), {complaints}));

  recordedCodePage_ = head.px_doscodepage;
  const int pageNumber = codePage ? *codePage : recordedCodePage_;
  if (pageNumber > 0) {
    try {
      codePage_.emplace(pageNumber);
    } catch (const engine::Error& e) {
      throw engine::Error(
          path_.string(),
          engine::format(_("{1}; give the right one with --codepage N"), {e.what()}));
    }
  }

  int recordSize = 0;
  for (int i = 0; i < head.px_numfields; ++i) {
    const pxfield_t& f = head.px_fields[i];
    ParadoxField field;
    try {
      field.name = text(f.px_fname ? f.px_fname : "");
    } catch (const engine::Error& e) {
      throw engine::Error(
          engine::format(_("{1}, name of field {2}"), {path_.string(), std::to_string(i + 1)}),
          e.what());
    }
    field.type = f.px_ftype;
    field.length = f.px_flen;
    field.decimals = f.px_fdc;
    if (field.length <= 0 || (isBlob(field.type) && field.length < kBlobPointerSize))
      damaged(engine::format(_("field '{1}' has a length of {2}"),
                             {field.name, std::to_string(field.length)}));
    recordSize += field.length;
    fields_.push_back(std::move(field));
  }
  if (fields_.empty() || recordSize != head.px_recordsize)
    damaged(_("its fields do not make up its records"));
  recordCount_ = head.px_numrecords;
  if (recordCount_ < 0) damaged(_("its header gives a negative number of records"));
  primaryKeyFields_ = std::clamp(head.px_primarykeyfields, 0, static_cast<int>(fields_.size()));
  lastAutoIncrement_ = head.px_autoinc;
  record_.resize(static_cast<std::size_t>(recordSize));
}

ParadoxTable::~ParadoxTable() = default;

void ParadoxTable::damaged(const std::string& cause) const {
  throw engine::Error(path_.string(), engine::format(_("is damaged: {1}"), {cause}));
}

std::string ParadoxTable::text(std::string_view bytes) {
  if (!codePage_) {
    if (!CodePage::isAscii(bytes))
      throw engine::Error(
          _("the table records no code page for its text; give it with --codepage N "
            "(850 and 1252 are the usual ones)"));
    return std::string(bytes);
  }
  try {
    return codePage_->toUtf8(bytes);
  } catch (const engine::Error& e) {
    throw engine::Error(
        engine::format(_("{1}; --codepage N reads the tables in another code page"), {e.what()}));
  }
}

void ParadoxTable::read(int index, std::vector<Cell>& row) {
  pxError_.clear();
  if (!PX_get_record(doc_.get(), index, record_.data()))
    damaged(
        pxError_.empty()
            ? engine::format(_("record {1} of {2} cannot be read"),
                             {std::to_string(index + 1), std::to_string(recordCount_)})
            : engine::format(_("record {1} of {2} cannot be read ({3})"),
                             {std::to_string(index + 1), std::to_string(recordCount_), pxError_}));
  row.clear();
  const char* data = record_.data();
  for (const ParadoxField& field : fields_) {
    try {
      row.push_back(decode(field, data));
    } catch (const engine::Error& e) {
      throw engine::Error(engine::format(_("{1}, record {2}, field {3}"),
                                         {path_.string(), std::to_string(index + 1), field.name}),
                          e.what());
    }
    data += field.length;
  }
}

Cell ParadoxTable::decode(const ParadoxField& field, const char* data) {
  if (isBlob(field.type)) return decodeBlob(field, data);
  // A blank field is all zero bytes, whatever its type.
  if (allZero(data, field.length)) return Cell{};
  auto* px = doc_.get();
  char* in = const_cast<char*>(data);
  Cell cell;
  switch (field.type) {
    case pxfAlpha:
      return textCell(text(std::string_view(data, strnlen(data, field.length))));
    case pxfShort: {
      short value = 0;
      if (PX_get_data_short(px, in, field.length, &value) <= 0) return Cell{};
      cell.kind = Cell::Kind::Integer;
      cell.integer = value;
      return cell;
    }
    case pxfLong:
    case pxfAutoInc: {
      long value = 0;
      if (PX_get_data_long(px, in, field.length, &value) <= 0) return Cell{};
      cell.kind = Cell::Kind::Integer;
      cell.integer = value;
      return cell;
    }
    case pxfLogical: {
      char value = 0;
      if (PX_get_data_byte(px, in, field.length, &value) <= 0) return Cell{};
      cell.kind = Cell::Kind::Integer;
      cell.integer = value != 0 ? 1 : 0;
      return cell;
    }
    case pxfNumber:
    case pxfCurrency: {
      double value = 0;
      if (PX_get_data_double(px, in, field.length, &value) <= 0) return Cell{};
      if (!std::isfinite(value)) throw engine::Error(_("holds no number"));
      cell.kind = Cell::Kind::Real;
      cell.real = value;
      return cell;
    }
    case pxfDate: {
      long days = 0;
      if (PX_get_data_long(px, in, field.length, &days) <= 0) return Cell{};
      const auto text = dateText(days, 0);
      if (!text) throw engine::Error(_("holds no valid date"));
      return textCell(*text);
    }
    case pxfTime: {
      long ms = 0;
      if (PX_get_data_long(px, in, field.length, &ms) <= 0) return Cell{};
      const auto text = timeText(ms);
      if (!text) throw engine::Error(_("holds no valid time of day"));
      return textCell(*text);
    }
    case pxfTimestamp: {
      double value = 0;
      if (PX_get_data_double(px, in, field.length, &value) <= 0) return Cell{};
      const double ms = std::round(value);
      if (!std::isfinite(ms) || ms < 0 || ms > 1e15)
        throw engine::Error(_("holds no valid date-time"));
      const auto whole = static_cast<std::int64_t>(ms);
      const auto text = dateText(static_cast<long>(whole / kMsPerDay), whole % kMsPerDay);
      if (!text) throw engine::Error(_("holds no valid date-time"));
      return textCell(*text);
    }
    case pxfBCD: {
      char* value = nullptr;
      const int got = PX_get_data_bcd(px, reinterpret_cast<unsigned char*>(in), field.decimals, &value);
      if (got < 0) throw engine::Error(_("holds no valid decimal number"));
      if (got == 0 || !value) return Cell{};
      std::string digits(value);
      px->free(px, value);
      return textCell(std::move(digits));
    }
    case pxfBytes:
      cell.kind = Cell::Kind::Bytes;
      cell.bytes.assign(data, static_cast<std::size_t>(field.length));
      return cell;
    default:
      throw engine::Error(engine::format(_("is of a field type ({1}) this program does not know"),
                                         {std::to_string(field.type)}));
  }
}

Cell ParadoxTable::decodeBlob(const ParadoxField& field, const char* data) {
  const int leader = field.length - kBlobPointerSize;
  const char* pointer = data + leader;
  const std::uint32_t offset = littleEndian32(pointer);
  const std::uint32_t length = littleEndian32(pointer + 4);
  if (length == 0) return Cell{};
  std::string bytes;
  if (offset == 0) {
    if (length > static_cast<std::uint32_t>(leader))
      throw engine::Error(
          _("is damaged: the blob is longer than the record holds and has no "
            "place in the memo file"));
    bytes.assign(data, length);
  } else {
    if (!blobsLookedFor_) {
      blobsLookedFor_ = true;
      const fs::path file = blobFileOf(path_);
      if (!file.empty()) blobs_ = std::make_unique<BlobFile>(file);
    }
    if (!blobs_) {
      fs::path wanted = path_;
      wanted.replace_extension(".MB");
      const std::string memo = wanted.filename().string();
      throw engine::Error(engine::format(_("its memo file {1} is missing; copy {1} from where {2} "
                                           "came from into the same folder and import again"),
                                         {memo, path_.filename().string()}));
    }
    bytes = blobs_->read(offset, length);
  }
  if (isTextBlob(field.type)) return textCell(text(bytes));
  Cell cell;
  cell.kind = Cell::Kind::Bytes;
  cell.bytes = std::move(bytes);
  return cell;
}

}  // namespace importer
