/*
 * Encodes rows into a Paradox table through pxlib, one fixed-size record at a time. The
 * constructor creates the file and derives the record layout from the field list; add() then has
 * put() encode each value at its field's offset in one reused buffer and hands that buffer to
 * pxlib. close() comes last, because the primary index of a keyed table is built from the records
 * already in the still open table. Errors from pxlib and values that do not suit their field leave
 * as exceptions naming the file concerned.
 */
#include "ParadoxWriter.h"

// pxlib's header declares no C linkage of its own.
extern "C" {
#include <paradox.h>
}

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/Convert.h"
#include "engine/Translate.h"

namespace gendb {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Taken off pxlib's serial day number to get the day count stored in date fields: 1899-12-30 is
// 2415019 as a serial day, so zeroDay() gives 693594.
constexpr long kSdnOffset = 1721425;

// pxlib's day number of 1899-12-30, day 0 of the program's date-times.
long zeroDay() { return PX_GregorianToSdn(1899, 12, 30) - kSdnOffset; }

[[noreturn]] void fail(const fs::path& file, const std::string& cause) {
  throw std::runtime_error(file.string() + ": " + cause);
}

// Milliseconds since pxlib's day 0 of a "YYYY-MM-DD HH:MM:SS" text.
std::int64_t msOf(const fs::path& file, const std::string& text) {
  double dayCount = 0;
  if (!engine::textToDateTime(text, dayCount))
    fail(file, engine::format(_("'{1}' is not a date-time"), {text}));
  // Rounded, not truncated, since a time of day is seldom an exact fraction in a double and could
  // lose a millisecond. The day offset is widened before multiplying because the product is far
  // beyond 32 bits. "1899-12-31 06:00:00" is 1.25 days, giving 108000000 ms plus 693594 whole
  // days.
  return std::llround(dayCount * kMsPerDay) + static_cast<std::int64_t>(zeroDay()) * kMsPerDay;
}


}  // namespace

// Closes before deleting, as PX_delete frees the document that PX_close still works on. The table
// and its index are both released this way.
void ParadoxWriter::DocDeleter::operator()(px_doc* doc) const {
  PX_close(doc);
  PX_delete(doc);
}

// Two code pages may be in play: text is encoded in textCodePage when that is not 0, while the
// header records codePage. With 1252 and 850 respectively, the header says 1252 over bytes written
// in 850. If a later step throws, doc_ is already a complete member and still closes the document.
ParadoxWriter::ParadoxWriter(const fs::path& file, std::vector<ParadoxFieldSpec> fields,
                             const ParadoxSettings& settings)
    : file_(file), fields_(std::move(fields)), settings_(settings), codePage_(settings.textCodePage ? settings.textCodePage : settings.codePage) {
  // A static initialiser runs once per process, even with several writers on several threads, so
  // pxlib is booted before the first PX_new and not again.
  static const bool booted = [] {
    PX_boot();
    return true;
  }();
  static_cast<void>(booted);
  doc_.reset(PX_new());
  pxdoc_t* px = doc_.get();
  // pxlib takes the field list over and frees it with its own allocator.
  auto* list = static_cast<pxfield_t*>(px->malloc(px, fields_.size() * sizeof(pxfield_t), "fields"));
  bool blobs = false;
  int size = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    list[i].px_fname = PX_strdup(px, codePage_.fromUtf8(fields_[i].name).c_str());
    list[i].px_ftype = static_cast<char>(fields_[i].type);
    list[i].px_flen = fields_[i].length;
    list[i].px_fdc = fields_[i].decimals;
    // The record is its fields laid end to end: lengths 4, 20 and 8 give 32 bytes, with the third
    // field at offset 24. add() steps through the buffer by the same lengths.
    size += fields_[i].length;
    const int t = fields_[i].type;
    blobs = blobs || t == pxfMemoBLOb || t == pxfFmtMemoBLOb || t == pxfBLOb || t == pxfOLE ||
            t == pxfGraphic;
  }
  const int type = settings.keyFields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB;
  if (PX_create_file(px, list, static_cast<int>(fields_.size()), file.string().c_str(), type) < 0)
    fail(file, _("cannot be created"));
  PX_set_parameter(px, "tablename", file.stem().string().c_str());
  if (settings.keyFields > 0 &&
      PX_set_value(px, "numprimkeys", static_cast<float>(settings.keyFields)) < 0)
    fail(file, _("cannot be keyed"));
  if (PX_set_value(px, "codepage", static_cast<float>(settings.codePage)) < 0)
    fail(file, _("cannot record its code page"));
  if (!settings.password.empty() &&
      PX_set_parameter(px, "password", settings.password.c_str()) < 0)
    fail(file, _("cannot be protected by a password"));
  // The blob file has to be attached before the first record, as put() writes memo and blob
  // contents through the same document. A type added to the blob cases there belongs in this test
  // too.
  if (blobs) {
    fs::path memo = file;
    memo.replace_extension(".MB");
    if (PX_set_blob_file(px, memo.string().c_str()) < 0) fail(memo, _("cannot be created"));
  }
  record_.resize(static_cast<std::size_t>(size));
}

// Releases the document but writes no index: a keyed table gets its .PX only from close().
ParadoxWriter::~ParadoxWriter() = default;

// Relies on add() having zeroed the buffer: a blank returns without touching it, and text shorter
// than its field leaves zeros behind it. A value of the wrong kind is refused, not converted,
// except that number and money fields take whole numbers too.
void ParadoxWriter::put(const ParadoxFieldSpec& field, char* data, const ParadoxValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return;  // blank: zero bytes
  pxdoc_t* px = doc_.get();
  auto text = [&]() -> const std::string& {
    if (!std::holds_alternative<std::string>(value))
      fail(file_, engine::format(_("{1}: text expected"), {field.name}));
    return std::get<std::string>(value);
  };
  auto whole = [&]() {
    if (!std::holds_alternative<std::int64_t>(value))
      fail(file_, engine::format(_("{1}: integer expected"), {field.name}));
    return std::get<std::int64_t>(value);
  };
  switch (field.type) {
    case pxfAlpha: {
      // The length is checked after encoding, because it counts stored bytes: "José" is 5 bytes in
      // UTF-8 but 4 in code page 1252, so it fits a field of 4. Text that fills the field exactly
      // has no terminator.
      const std::string bytes = codePage_.fromUtf8(text());
      if (bytes.size() > static_cast<std::size_t>(field.length))
        fail(file_, engine::format(_("{1}: '{2}' is longer than the field"), {field.name, text()}));
      std::memcpy(data, bytes.data(), bytes.size());
      return;
    }
    case pxfShort: PX_put_data_short(px, data, field.length, static_cast<short>(whole())); return;
    case pxfLong:
    case pxfAutoInc: PX_put_data_long(px, data, field.length, static_cast<int>(whole())); return;
    case pxfLogical: PX_put_data_byte(px, data, field.length, whole() ? 1 : 0); return;
    case pxfNumber:
    case pxfCurrency: {
      double number = 0;
      if (std::holds_alternative<double>(value)) number = std::get<double>(value);
      else number = static_cast<double>(whole());
      PX_put_data_double(px, data, field.length, number);
      return;
    }
    // pxlib gets the decimals here but no length, so the field's length must already be the size
    // it writes for BCD.
    case pxfBCD: PX_put_data_bcd(px, data, field.decimals, const_cast<char*>(text().c_str())); return;
    case pxfDate:
      // Dates and times split the same millisecond count: the quotient is the day, the remainder
      // the time within it. For "1899-12-31 06:00:00" the day is 693595 and the time 21600000.
      PX_put_data_long(px, data, field.length, static_cast<int>(msOf(file_, text()) / kMsPerDay));
      return;
    case pxfTime:
      PX_put_data_long(px, data, field.length, static_cast<int>(msOf(file_, text()) % kMsPerDay));
      return;
    case pxfTimestamp:
      PX_put_data_double(px, data, field.length, static_cast<double>(msOf(file_, text())));
      return;
    case pxfMemoBLOb:
    case pxfFmtMemoBLOb: {
      std::string bytes = codePage_.fromUtf8(text());
      if (PX_put_data_blob(px, data, field.length, bytes.data(), static_cast<int>(bytes.size())) < 0)
        fail(file_, engine::format(_("{1}: the memo cannot be written"), {field.name}));
      return;
    }
    case pxfBLOb:
    case pxfOLE:
    case pxfGraphic: {
      // Copied byte for byte, unlike memos, since binary data has no code page.
      std::string bytes = text();
      if (PX_put_data_blob(px, data, field.length, bytes.data(), static_cast<int>(bytes.size())) < 0)
        fail(file_, engine::format(_("{1}: the blob cannot be written"), {field.name}));
      return;
    }
    case pxfBytes: {
      const std::string& bytes = text();
      // Longer data is cut to the field's length here, where an alpha field refuses it.
      std::memcpy(data, bytes.data(), std::min(bytes.size(), static_cast<std::size_t>(field.length)));
      return;
    }
    default:
      fail(file_, engine::format(_("{1}: a field type the writer does not know"), {field.name}));
  }
}

void ParadoxWriter::add(const std::vector<ParadoxValue>& values) {
  if (values.size() != fields_.size()) fail(file_, _("a record needs a value for every field"));
  // The buffer still holds the previous record, whose bytes would otherwise show through blanks
  // and short texts.
  std::fill(record_.begin(), record_.end(), '\0');
  char* data = record_.data();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    put(fields_[i], data, values[i]);
    data += fields_[i].length;
  }
  // Placed by number: PX_put_record looks for a free place from the start
  // of the file each time.
  if (PX_put_recordn(doc_.get(), record_.data(), records_) < 0)
    fail(file_, _("a record cannot be written"));
  // Advances only after a successful write, so a record that fails leaves its number, counted from
  // 0, to the next one.
  ++records_;
}

// Does nothing on a second call, as doc_ is then empty; add() must not follow it. If the index
// fails, the table stays open until the destructor releases it.
void ParadoxWriter::close() {
  if (!doc_) return;
  if (settings_.keyFields > 0) {
    // The primary index holds the key fields and three counters per block.
    std::unique_ptr<px_doc, DocDeleter> index(PX_new());
    pxdoc_t* pi = index.get();
    // A table keyed on two fields gets an index of five columns: copies of the two key fields,
    // then the three counters as 2-byte shorts.
    const int count = settings_.keyFields + 3;
    auto* list = static_cast<pxfield_t*>(pi->malloc(pi, count * sizeof(pxfield_t), "fields"));
    for (int i = 0; i < settings_.keyFields; ++i) {
      const ParadoxFieldSpec& f = fields_[static_cast<std::size_t>(i)];
      list[i] = {PX_strdup(pi, codePage_.fromUtf8(f.name).c_str()), static_cast<char>(f.type),
                 f.length, f.decimals};
    }
    const char* counters[] = {"block", "count", "unknown"};
    for (int i = 0; i < 3; ++i)
      list[settings_.keyFields + i] = {PX_strdup(pi, counters[i]), pxfShort, 2, 0};
    fs::path file = file_;
    file.replace_extension(".PX");
    if (PX_create_file(pi, list, count, file.string().c_str(), pxfFileTypPrimIndex) < 0 ||
        PX_write_primary_index(doc_.get(), pi) < 0)
      fail(file, _("the primary index cannot be written"));
  }
  // The index document went out of scope above, so it is closed before the table it was built
  // from.
  doc_.reset();
}

}  // namespace gendb
