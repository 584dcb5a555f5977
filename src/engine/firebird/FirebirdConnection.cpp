#include "engine/firebird/FirebirdConnection.h"

#include <firebird/Interface.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/StoredText.h"
#include "engine/Text.h"

namespace engine {

namespace {

using Firebird::FbException;
using Firebird::IStatus;
using Firebird::ThrowStatusWrapper;

// The client library's entry points, looked up once for the process. The
// dispatcher (the provider that chooses between the embedded engine and a
// remote server by the connection string) lives as long as the process.
Firebird::IMaster* master() {
  static Firebird::IMaster* const instance = Firebird::fb_get_master_interface();
  return instance;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* const instance = master()->getUtilInterface();
  return instance;
}

// The client library ends every attachment of the process, from a thread of
// its own, when the process gets SIGINT or SIGTERM: under the feet of the
// thread using them, which then fails with network errors or worse. The
// program handles those signals itself (a run stops between batches, or
// gives up a lock wait through cancel()), so the library is told to leave
// its attachments alone.
int keepAttachmentsOnSignal(const int reason, const int, void*) {
  return reason == fb_shutrsn_signal ? 1 : 0;
}

Firebird::IProvider* provider() {
  static Firebird::IProvider* const instance = [] {
    ISC_STATUS_ARRAY status{};
    fb_shutdown_callback(status, keepAttachmentsOnSignal, fb_shut_confirmation, nullptr);
    return master()->getDispatcher();
  }();
  return instance;
}

// A status vector for one call or a few, disposed when it goes. Calls made
// through it throw FbException on failure; translate() turns that into Error.
class Status {
 public:
  Status() : raw_(master()->getStatus()), wrapper_(raw_) {}
  ~Status() { raw_->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  IStatus* raw_;
  ThrowStatusWrapper wrapper_;
};

// True iff one of the status vector's error codes is in `codes`.
bool hasCode(const intptr_t* vector, std::initializer_list<intptr_t> codes) {
  while (vector && *vector != isc_arg_end) {
    const intptr_t argument = *vector++;
    if (argument == isc_arg_gds) {
      const intptr_t code = *vector++;
      for (intptr_t wanted : codes)
        if (code == wanted) return true;
    } else if (argument == isc_arg_cstring) {
      vector += 2;  // length and text
    } else {
      ++vector;
    }
  }
  return false;
}

// The kind of a failure, by its error codes: the operation was cancelled
// (cancelOperation), the connection to the server broke or the server shut
// it (nothing more can be done on it), or another transaction holds what we
// need (the caller may roll back and try again).
Error::Kind kindOf(const intptr_t* vector) {
  if (hasCode(vector, {isc_cancelled})) return Error::Kind::Cancelled;
  if (hasCode(vector, {isc_network_error, isc_net_read_err, isc_net_write_err, isc_conn_lost,
                       isc_lost_db_connection, isc_att_shutdown, isc_shutdown,
                       isc_net_server_shutdown, isc_bad_db_handle}))
    return Error::Kind::ConnectionLost;
  if (hasCode(vector, {isc_update_conflict, isc_deadlock, isc_lock_conflict, isc_lock_timeout}))
    return Error::Kind::LockConflict;
  return Error::Kind::General;
}

Error toError(IStatus* status) {
  char buffer[2048];
  util()->formatStatus(buffer, sizeof buffer, status);
  // Firebird puts each part of its message on a line of its own, the later
  // ones behind a "-".
  std::string text;
  for (const char* p = buffer; *p; ++p) {
    if (*p == '\n') {
      if (p[1] == '-') ++p;
      if (!text.empty() && p[1]) text += "; ";
    } else {
      text += *p;
    }
  }
  if (text.empty()) text = "unknown Firebird error";
  return Error(text, kindOf(status->getErrors()));
}

template <typename Call>
auto guarded(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const FbException& e) {
    throw toError(e.getStatus());
  }
}

// Day counts (day 0 = 1899-12-30) to and from Firebird's date (days since
// 1858-11-17) and time (1/10000 s since midnight). The conventions of day
// counts (negative days, milliseconds) stay in Convert: a day count is split
// through its text form and joined by dayCountOf.
struct DateParts {
  unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, millis = 0;
};

bool splitDayCount(double dayCount, DateParts& parts) {
  const std::string text = dateTimeToText(dayCount);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  const int read = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
  if (read < 6 || y < 1) return false;
  parts = DateParts{static_cast<unsigned>(y),
                    static_cast<unsigned>(mo),
                    static_cast<unsigned>(d),
                    static_cast<unsigned>(h),
                    static_cast<unsigned>(mi),
                    static_cast<unsigned>(s),
                    static_cast<unsigned>(read == 7 ? ms : 0)};
  return true;
}

double joinDayCount(ISC_DATE date, ISC_TIME time, bool hasDate, bool hasTime) {
  unsigned y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0, fractions = 0;
  if (hasDate) util()->decodeDate(date, &y, &mo, &d);
  if (hasTime) util()->decodeTime(time, &h, &mi, &s, &fractions);
  return dayCountOf(y, mo, d, h, mi, s, fractions / 10);
}

bool isDateType(unsigned type) {
  return type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME;
}

bool isTextType(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

constexpr unsigned kOctets = 1;  // Firebird's character set of raw bytes
constexpr unsigned kMaxVarying = 32765;

std::string numberText(double value) { return floatToText(value); }

// The engine's kind name of a result column, from the message's type codes.
std::string messageKind(unsigned type, int subType, int scale) {
  switch (type) {
    case SQL_SHORT:
      return firebirdEngineKind(7, subType, scale, true);
    case SQL_LONG:
      return firebirdEngineKind(8, subType, scale, true);
    case SQL_INT64:
      return firebirdEngineKind(16, subType, scale, true);
    case SQL_FLOAT:
      return firebirdEngineKind(10, subType, scale, true);
    case SQL_DOUBLE:
      return firebirdEngineKind(27, subType, scale, true);
    case SQL_D_FLOAT:
      return firebirdEngineKind(11, subType, scale, true);
    case SQL_TYPE_DATE:
      return firebirdEngineKind(12, subType, scale, true);
    case SQL_TYPE_TIME:
      return firebirdEngineKind(13, subType, scale, true);
    case SQL_TIMESTAMP:
      return firebirdEngineKind(35, subType, scale, true);
    case SQL_TEXT:
      return firebirdEngineKind(14, subType, scale, true);
    case SQL_VARYING:
      return firebirdEngineKind(37, subType, scale, true);
    case SQL_BLOB:
      return firebirdEngineKind(261, subType, scale, true);
    case SQL_BOOLEAN:
      return firebirdEngineKind(23, subType, scale, true);
    default:
      return "";
  }
}

}  // namespace

std::string firebirdEngineKind(int fieldType, int subType, int scale, bool enableBcd) {
  const bool exact = scale < 0 || subType == 1 || subType == 2;
  const char* bcd = enableBcd ? "BCD" : "Float";
  switch (fieldType) {
    case 7:
      return exact ? bcd : "SmallInt";
    case 8:
      return exact ? bcd : "Integer";
    case 16:
      return exact ? bcd : "LargeInt";
    // Dialect 1 keeps wide NUMERICs as doubles with a scale.
    case 10:
    case 11:
    case 27:
      return scale < 0 ? bcd : "Float";
    case 12:
      return "Date";
    case 13:
      return "Time";
    case 35:
      return "DateTime";
    case 14:
      return "FixedChar";
    case 37:
    case 40:
      return "String";
    case 261:
      return subType == 1 ? "Memo" : "Blob";
    case 23:
      return "Boolean";
    default:
      return "Unknown(" + std::to_string(fieldType) + ")";
  }
}

class FirebirdStatement;

// What an attachment and its statements share: the handles, the
// transactions (see FirebirdConnection.h) and the cursors open on them.
// Statements hold it too, so it outlives the last of them.
class FirebirdSession {
 public:
  FirebirdSession(Firebird::IAttachment* attachment, std::vector<unsigned char> writeTpb)
      : attachment(attachment), writeTpb(std::move(writeTpb)) {}
  ~FirebirdSession();
  FirebirdSession(const FirebirdSession&) = delete;
  FirebirdSession& operator=(const FirebirdSession&) = delete;

  Firebird::ITransaction* readTransaction() {
    if (!readTx) {
      static const unsigned char kReadTpb[] = {isc_tpb_version3, isc_tpb_read,
                                               isc_tpb_read_committed, isc_tpb_rec_version,
                                               isc_tpb_nowait};
      Status statusHolder;
      ThrowStatusWrapper* status = statusHolder.get();
      readTx =
          guarded([&] { return attachment->startTransaction(status, sizeof kReadTpb, kReadTpb); });
    }
    return readTx;
  }

  Firebird::ITransaction* startWrite() {
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    return guarded([&] {
      return attachment->startTransaction(status, static_cast<unsigned>(writeTpb.size()),
                                          writeTpb.data());
    });
  }

  // Closes every cursor that runs in `transaction`, which is about to end.
  void closeCursors(Firebird::ITransaction* transaction);

  Firebird::IAttachment* attachment;
  std::vector<unsigned char> writeTpb;
  unsigned charsetId = 4;                    // UTF8 until the attachment says otherwise
  Firebird::ITransaction* readTx = nullptr;  // for SELECTs outside begin()
  Firebird::ITransaction* tx = nullptr;      // begin()'s
  std::set<FirebirdStatement*> openCursors;
  std::map<std::string, Firebird::IStatement*> control;  // SAVEPOINT etc., by SQL
};

class FirebirdStatement final : public Statement {
 public:
  FirebirdStatement(std::shared_ptr<FirebirdSession> session, Firebird::IStatement* statement,
                    StatementUse use)
      : session_(std::move(session)), statement_(statement), use_(use) {
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    // The caller releases the statement when this throws; the metadata taken
    // so far is released here.
    struct Undo {
      FirebirdStatement& self;
      bool done = false;
      ~Undo() {
        if (done) return;
        if (self.declaredIn_) self.declaredIn_->release();
        if (self.out_) self.out_->release();
      }
    } undo{*this};
    guarded([&] {
      type_ = statement_->getType(status);
      declaredIn_ = statement_->getInputMetadata(status);
      out_ = statement_->getOutputMetadata(status);
      const unsigned inputs = declaredIn_->getCount(status);
      for (unsigned i = 0; i < inputs; ++i) {
        Param p;
        p.type = declaredIn_->getType(status, i) & ~1u;
        p.subType = declaredIn_->getSubType(status, i);
        p.scale = declaredIn_->getScale(status, i);
        p.length = declaredIn_->getLength(status, i);
        p.charset = declaredIn_->getCharSet(status, i);
        params_.push_back(p);
      }
      values_.resize(inputs);
      const unsigned outputs = out_->getCount(status);
      for (unsigned i = 0; i < outputs; ++i) {
        Column c;
        c.type = out_->getType(status, i) & ~1u;
        c.subType = out_->getSubType(status, i);
        c.scale = out_->getScale(status, i);
        c.length = out_->getLength(status, i);
        c.charset = out_->getCharSet(status, i);
        c.offset = out_->getOffset(status, i);
        c.nullOffset = out_->getNullOffset(status, i);
        const char* alias = out_->getAlias(status, i);
        c.name = alias && *alias ? alias : out_->getField(status, i);
        columns_.push_back(std::move(c));
      }
      outBuffer_.resize(out_->getMessageLength(status));
    });
    undo.done = true;
  }

  ~FirebirdStatement() override {
    closeCursor();
    if (in_) in_->release();
    if (declaredIn_) declaredIn_->release();
    if (out_) out_->release();
    statement_->release();
  }
  FirebirdStatement(const FirebirdStatement&) = delete;
  FirebirdStatement& operator=(const FirebirdStatement&) = delete;

  void bind(int index, const Value& value) override {
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size())
      throw Error("parameter " + std::to_string(index + 1) + " out of range (the statement has " +
                  std::to_string(values_.size()) + ")");
    values_[static_cast<std::size_t>(index)] = value;
  }

  void execute() override {
    close();
    writtenRowId_ = Value{};
    FirebirdSession& s = *session_;
    if (isCursor()) {
      Firebird::ITransaction* transaction = s.tx ? s.tx : s.readTransaction();
      buildInput(transaction);
      void* in = inBuffer_.empty() ? nullptr : inBuffer_.data();
      Status statusHolder;
      ThrowStatusWrapper* status = statusHolder.get();
      cursor_ =
          guarded([&] { return statement_->openCursor(status, transaction, in_, in, out_, 0); });
      cursorTx_ = transaction;
      s.openCursors.insert(this);
      return;
    }
    // Anything else: in begin()'s transaction, else in one of its own that
    // ends with it.
    Firebird::ITransaction* own = s.tx ? nullptr : s.startWrite();
    Firebird::ITransaction* transaction = s.tx ? s.tx : own;
    try {
      buildInput(transaction);
      void* in = inBuffer_.empty() ? nullptr : inBuffer_.data();
      Status statusHolder;
      ThrowStatusWrapper* status = statusHolder.get();
      guarded([&] {
        statement_->execute(status, transaction, in_, in, columns_.empty() ? nullptr : out_,
                            columns_.empty() ? nullptr : outBuffer_.data());
        rowsAffected_ = static_cast<std::int64_t>(statement_->getAffectedRecords(status));
      });
      cursorTx_ = transaction;
      singletonPending_ = !columns_.empty();
      // An INSERT made for it hands back the new row's key.
      if (use_ == StatementUse::InsertReturningRowId && !columns_.empty())
        writtenRowId_ = nativeValue(0);
      if (own) {
        guarded([&] { own->commit(status); });
        own = nullptr;
        cursorTx_ = nullptr;
      }
    } catch (...) {
      if (own) {
        try {
          Status statusHolder;
          ThrowStatusWrapper* status = statusHolder.get();
          own->rollback(status);
        } catch (const FbException&) {
          own->release();
        }
      }
      if (use_ == StatementUse::BulkInsert) rethrowWithoutBlockLine();
      throw;
    }
  }

  bool fetch() override {
    onRow_ = false;
    if (singletonPending_) {
      singletonPending_ = false;
      onRow_ = true;
      return true;
    }
    if (!cursor_) return false;
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    const int result = guarded([&] { return cursor_->fetchNext(status, outBuffer_.data()); });
    if (result == IStatus::RESULT_OK) {
      onRow_ = true;
      return true;
    }
    closeCursor();
    return false;
  }

  int columnCount() override { return static_cast<int>(columns_.size()); }

  std::string columnName(int index) override {
    return validColumn(index) ? columns_[static_cast<std::size_t>(index)].name : "";
  }

  std::string columnKind(int index) override {
    if (!validColumn(index)) return "";
    const Column& c = columns_[static_cast<std::size_t>(index)];
    return messageKind(c.type, c.subType, c.scale);
  }

  Value column(int index, FieldKind kind) override {
    if (!onRow_ || !validColumn(index)) return Value{};
    const Column& c = columns_[static_cast<std::size_t>(index)];
    Value value = nativeValue(index);
    if (isNull(value)) return value;
    // Raw bytes (a row's key) stay as they are whatever is asked of them.
    if (isTextType(c.type) && c.charset == kOctets) return value;
    switch (kind) {
      case FieldKind::String:
        if (auto i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
        if (auto d = std::get_if<double>(&value))
          return isDateType(c.type) ? dateTimeToText(*d) : numberText(*d);
        return value;
      case FieldKind::Integer:
      case FieldKind::AutoInc:
        if (auto d = std::get_if<double>(&value)) {
          if (std::isfinite(*d) && std::fabs(*d) < 9.2e18)
            return static_cast<std::int64_t>(std::llround(*d));
          return value;
        }
        if (auto text = std::get_if<std::string>(&value)) {
          const auto t = trimmed(*text);
          if (t.empty()) return Value{};
          try {
            return static_cast<std::int64_t>(textToInteger(t));
          } catch (const Error&) {
            return value;  // reported when the field is read
          }
        }
        return value;
      case FieldKind::Float:
      case FieldKind::Currency:
      case FieldKind::DateTime:
        if (auto i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
        if (auto text = std::get_if<std::string>(&value)) {
          const auto t = trimmed(*text);
          if (t.empty()) return Value{};
          double d = 0;
          if (kind == FieldKind::DateTime && textToDateTime(t, d)) return d;
        }
        return value;
    }
    return value;
  }

  void close() override {
    closeCursor();
    singletonPending_ = false;
    onRow_ = false;
  }

  std::int64_t rowsAffected() override { return rowsAffected_; }
  Value writtenRowId() override { return writtenRowId_; }

  // Ends the cursor without reading further (its transaction is ending).
  void closeCursor() {
    if (!cursor_) return;
    Firebird::IResultSet* cursor = cursor_;
    cursor_ = nullptr;
    session_->openCursors.erase(this);
    onRow_ = false;
    try {
      Status statusHolder;
      ThrowStatusWrapper* status = statusHolder.get();
      cursor->close(status);  // releases it
    } catch (const FbException&) {
      cursor->release();
    }
  }

  Firebird::ITransaction* cursorTransaction() const { return cursorTx_; }

 private:
  struct Param {
    unsigned type = 0, length = 0, charset = 0;
    int subType = 0, scale = 0;
  };
  struct Column {
    unsigned type = 0, length = 0, charset = 0, offset = 0, nullOffset = 0;
    int subType = 0, scale = 0;
    std::string name;
  };
  // How one parameter travels in the input message this time.
  struct Slot {
    unsigned type = 0, length = 0, charset = 0, offset = 0, nullOffset = 0;
    int subType = 0, scale = 0;
    bool operator==(const Slot& o) const {
      return type == o.type && length == o.length && charset == o.charset && subType == o.subType &&
             scale == o.scale;
    }
  };

  bool isCursor() const {
    return (type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd) &&
           !columns_.empty();
  }

  bool validColumn(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < columns_.size();
  }

  // The day count a value bound to a date or time parameter stands for.
  static bool dayCountOf(const Value& value, double& dayCount) {
    if (auto d = std::get_if<double>(&value)) {
      dayCount = *d;
      return true;
    }
    if (auto i = std::get_if<std::int64_t>(&value)) {
      dayCount = static_cast<double>(*i);
      return true;
    }
    if (auto text = std::get_if<std::string>(&value))
      return textToDateTime(trimmed(*text), dayCount);
    return false;
  }

  // Each value travels as what it is (a 64-bit integer, a double, text in
  // the connection's character set) and Firebird converts it to the
  // parameter's type, with its own errors for what does not fit. Date-times
  // are the exception: day counts and the engine's date-time text are
  // encoded here into the parameter's own type, and text for a BLOB
  // parameter is written as a BLOB in `transaction`, the statement's own.
  void buildInput(Firebird::ITransaction* transaction) {
    if (params_.empty()) return;
    std::vector<Slot> slots(params_.size());
    DateParts parts;
    std::vector<DateParts> dates(params_.size());
    for (std::size_t i = 0; i < params_.size(); ++i) {
      const Param& p = params_[i];
      const Value& v = values_[i];
      Slot& slot = slots[i];
      double dayCount = 0;
      if (isNull(v)) {
        slot = Slot{p.type, p.length, p.charset, 0, 0, p.subType, p.scale};
      } else if (isDateType(p.type) && dayCountOf(v, dayCount) && splitDayCount(dayCount, parts)) {
        slot = Slot{p.type, p.length, 0, 0, 0, 0, 0};
        dates[i] = parts;
      } else if (std::holds_alternative<std::int64_t>(v)) {
        slot = Slot{SQL_INT64, 8, 0, 0, 0, 0, 0};
      } else if (std::holds_alternative<double>(v)) {
        slot = Slot{SQL_DOUBLE, 8, 0, 0, 0, 0, 0};
      } else if (p.type == SQL_BLOB) {
        slot = Slot{SQL_BLOB, p.length, p.charset, 0, 0, p.subType, 0};
      } else {
        const std::string& text = std::get<std::string>(v);
        if (text.size() > kMaxVarying)
          throw Error("parameter " + std::to_string(i + 1) + ": text of " +
                      std::to_string(text.size()) + " bytes is longer than Firebird takes (" +
                      std::to_string(kMaxVarying) + ")");
        const unsigned charset =
            isTextType(p.type) && p.charset == kOctets ? kOctets : session_->charsetId;
        const auto length = static_cast<unsigned>(text.size());
        slot = Slot{SQL_VARYING, std::max(length, 1u), charset, 0, 0, 0, 0};
      }
    }
    if (!in_ || slots_.size() != slots.size() ||
        !std::equal(slots.begin(), slots.end(), slots_.begin()))
      describeInput(slots);
    else
      for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].offset = slots_[i].offset;
        slots[i].nullOffset = slots_[i].nullOffset;
      }

    std::fill(inBuffer_.begin(), inBuffer_.end(), 0);
    unsigned char* buffer = inBuffer_.data();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const Slot& slot = slots_[i];
      const Value& v = values_[i];
      auto* nullFlag = reinterpret_cast<short*>(buffer + slot.nullOffset);
      if (isNull(v)) {
        *nullFlag = -1;
        continue;
      }
      *nullFlag = 0;
      unsigned char* at = buffer + slot.offset;
      if (isDateType(slot.type)) {
        const DateParts& d = dates[i];
        const ISC_DATE date = util()->encodeDate(d.year, d.month, d.day);
        const ISC_TIME time = util()->encodeTime(d.hours, d.minutes, d.seconds, d.millis * 10);
        if (slot.type == SQL_TIMESTAMP) {
          ISC_TIMESTAMP stamp{date, time};
          std::memcpy(at, &stamp, sizeof stamp);
        } else if (slot.type == SQL_TYPE_DATE) {
          std::memcpy(at, &date, sizeof date);
        } else {
          std::memcpy(at, &time, sizeof time);
        }
      } else if (auto n = std::get_if<std::int64_t>(&v)) {
        std::memcpy(at, n, sizeof *n);
      } else if (auto d = std::get_if<double>(&v)) {
        std::memcpy(at, d, sizeof *d);
      } else if (slot.type == SQL_BLOB) {
        const ISC_QUAD id = writeBlob(transaction, std::get<std::string>(v));
        std::memcpy(at, &id, sizeof id);
      } else {
        const std::string& text = std::get<std::string>(v);
        const auto length =
            static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), kMaxVarying));
        std::memcpy(at, &length, sizeof length);
        std::memcpy(at + sizeof length, text.data(), length);
      }
    }
  }

  // A message layout for these slots; kept while the values bound keep the
  // same types, which is the common case of a statement run many times.
  void describeInput(std::vector<Slot>& slots) {
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    guarded([&] {
      Firebird::IMetadataBuilder* builder = declaredIn_->getBuilder(status);
      try {
        for (unsigned i = 0; i < slots.size(); ++i) {
          const Slot& slot = slots[i];
          builder->setType(status, i, slot.type | 1u);  // | 1: may be null
          builder->setSubType(status, i, slot.subType);
          builder->setLength(status, i, slot.length);
          builder->setCharSet(status, i, slot.charset);
          builder->setScale(status, i, slot.scale);
        }
        Firebird::IMessageMetadata* metadata = builder->getMetadata(status);
        builder->release();
        builder = nullptr;
        if (in_) in_->release();
        in_ = metadata;
        for (unsigned i = 0; i < slots.size(); ++i) {
          slots[i].offset = in_->getOffset(status, i);
          slots[i].nullOffset = in_->getNullOffset(status, i);
        }
        inBuffer_.assign(in_->getMessageLength(status), 0);
      } catch (...) {
        if (builder) builder->release();
        throw;
      }
    });
    slots_ = slots;
  }

  // The current row's column as Firebird delivers it: integers, doubles
  // (scaled numerics and date-times as day counts), text (CHAR padding
  // trimmed, raw bytes kept), BLOB contents.
  Value nativeValue(int index) {
    const Column& c = columns_[static_cast<std::size_t>(index)];
    const unsigned char* buffer = outBuffer_.data();
    short nullFlag = 0;
    std::memcpy(&nullFlag, buffer + c.nullOffset, sizeof nullFlag);
    if (nullFlag) return Value{};
    const unsigned char* at = buffer + c.offset;
    auto scaled = [&c](std::int64_t n) -> Value {
      if (c.scale >= 0) return n;
      return static_cast<double>(n) / std::pow(10.0, -c.scale);
    };
    switch (c.type) {
      case SQL_SHORT: {
        std::int16_t n;
        std::memcpy(&n, at, sizeof n);
        return scaled(n);
      }
      case SQL_LONG: {
        std::int32_t n;
        std::memcpy(&n, at, sizeof n);
        return scaled(n);
      }
      case SQL_INT64: {
        std::int64_t n;
        std::memcpy(&n, at, sizeof n);
        return scaled(n);
      }
      case SQL_FLOAT: {
        float f;
        std::memcpy(&f, at, sizeof f);
        return static_cast<double>(f);
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double d;
        std::memcpy(&d, at, sizeof d);
        return d;
      }
      case SQL_BOOLEAN:
        return static_cast<std::int64_t>(*at != 0);
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP stamp;
        std::memcpy(&stamp, at, sizeof stamp);
        return joinDayCount(stamp.timestamp_date, stamp.timestamp_time, true, true);
      }
      case SQL_TYPE_DATE: {
        ISC_DATE date;
        std::memcpy(&date, at, sizeof date);
        return joinDayCount(date, 0, true, false);
      }
      case SQL_TYPE_TIME: {
        ISC_TIME time;
        std::memcpy(&time, at, sizeof time);
        return joinDayCount(0, time, false, true);
      }
      case SQL_TEXT: {
        std::string text(reinterpret_cast<const char*>(at), c.length);
        if (c.charset != kOctets) {
          // CHAR is padded with blanks to its size in bytes.
          const auto end = text.find_last_not_of(' ');
          text.erase(end == std::string::npos ? 0 : end + 1);
        }
        return text;
      }
      case SQL_VARYING: {
        std::uint16_t length;
        std::memcpy(&length, at, sizeof length);
        return std::string(reinterpret_cast<const char*>(at + sizeof length), length);
      }
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, at, sizeof id);
        return readBlob(id);
      }
      default:
        throw Error("column " + c.name + ": Firebird type " + std::to_string(c.type) +
                    " is not supported");
    }
  }

  // A new BLOB holding `contents`. Firebird takes a text BLOB's contents to
  // be in the connection's character set and converts them to the column's.
  ISC_QUAD writeBlob(Firebird::ITransaction* transaction, const std::string& contents) {
    ISC_QUAD id{};
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    guarded([&] {
      Firebird::IBlob* blob =
          session_->attachment->createBlob(status, transaction, &id, 0, nullptr);
      try {
        constexpr std::size_t kSegment = 32768;
        for (std::size_t at = 0; at < contents.size(); at += kSegment) {
          const std::size_t length = std::min(kSegment, contents.size() - at);
          blob->putSegment(status, static_cast<unsigned>(length), contents.data() + at);
        }
        blob->close(status);
      } catch (...) {
        blob->release();
        throw;
      }
    });
    return id;
  }

  std::string readBlob(ISC_QUAD id) {
    Firebird::ITransaction* transaction = cursorTx_ ? cursorTx_ : session_->readTransaction();
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    return guarded([&] {
      Firebird::IBlob* blob = session_->attachment->openBlob(status, transaction, &id, 0, nullptr);
      std::string contents;
      try {
        char chunk[16384];
        for (;;) {
          unsigned got = 0;
          const int result = blob->getSegment(status, sizeof chunk, chunk, &got);
          if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT) break;
          contents.append(chunk, got);
        }
        blob->close(status);
      } catch (...) {
        blob->release();
        throw;
      }
      return contents;
    });
  }

  // Rethrows the error being handled. A block that stores many rows is
  // ours, not the user's: where in it a row failed says nothing that the
  // table's own reason does not, so that part of an Error is dropped.
  [[noreturn]] static void rethrowWithoutBlockLine() {
    try {
      throw;
    } catch (const Error& e) {
      std::string message = e.what();
      const std::size_t at = message.rfind("; At block line: ");
      if (at == std::string::npos) throw;
      message.erase(at);
      throw Error(message, e.kind());
    }
  }

  std::shared_ptr<FirebirdSession> session_;
  Firebird::IStatement* statement_;
  unsigned type_ = 0;
  Firebird::IMessageMetadata* declaredIn_ = nullptr;  // as Firebird describes the parameters
  Firebird::IMessageMetadata* in_ = nullptr;          // as this program sends them (slots_)
  Firebird::IMessageMetadata* out_ = nullptr;
  std::vector<Param> params_;
  std::vector<Slot> slots_;
  std::vector<Value> values_;
  std::vector<unsigned char> inBuffer_;
  std::vector<Column> columns_;
  std::vector<unsigned char> outBuffer_;
  StatementUse use_;
  Value writtenRowId_;
  Firebird::IResultSet* cursor_ = nullptr;
  Firebird::ITransaction* cursorTx_ = nullptr;  // the current row's, for its BLOBs
  bool singletonPending_ = false;               // execute() brought the one row fetch() hands out
  bool onRow_ = false;
  std::int64_t rowsAffected_ = 0;
};

void FirebirdSession::closeCursors(Firebird::ITransaction* transaction) {
  const std::vector<FirebirdStatement*> open(openCursors.begin(), openCursors.end());
  for (FirebirdStatement* statement : open)
    if (statement->cursorTransaction() == transaction) statement->closeCursor();
}

FirebirdSession::~FirebirdSession() {
  // Nothing here may throw: each handle is let go even when Firebird cannot
  // end it cleanly (the attachment going ends it all the same).
  for (auto& [sql, statement] : control) statement->release();
  control.clear();
  auto end = [](Firebird::ITransaction*& transaction, bool commit) {
    if (!transaction) return;
    try {
      Status statusHolder;
      ThrowStatusWrapper* status = statusHolder.get();
      if (commit)
        transaction->commit(status);
      else
        transaction->rollback(status);
    } catch (const FbException&) {
      transaction->release();
    }
    transaction = nullptr;
  };
  end(tx, false);
  end(readTx, true);
  try {
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    attachment->detach(status);
  } catch (const FbException&) {
    attachment->release();
  }
}

// ---- the connection --------------------------------------------------------

std::unique_ptr<FirebirdConnection> FirebirdConnection::open(const Options& options) {
  std::vector<unsigned char> writeTpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                         isc_tpb_rec_version};
  if (options.lockTimeoutSeconds > 0) {
    const auto seconds = static_cast<std::uint32_t>(options.lockTimeoutSeconds);
    writeTpb.insert(
        writeTpb.end(),
        {isc_tpb_wait, isc_tpb_lock_timeout, 4, static_cast<unsigned char>(seconds),
         static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds >> 16),
         static_cast<unsigned char>(seconds >> 24)});
  } else {
    writeTpb.push_back(isc_tpb_nowait);
  }

  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  Firebird::IAttachment* attachment = guarded([&] {
    Firebird::IXpbBuilder* dpb =
        util()->getXpbBuilder(status, Firebird::IXpbBuilder::DPB, nullptr, 0);
    try {
      if (!options.user.empty()) dpb->insertString(status, isc_dpb_user_name, options.user.c_str());
      if (!options.password.empty())
        dpb->insertString(status, isc_dpb_password, options.password.c_str());
      if (!options.role.empty())
        dpb->insertString(status, isc_dpb_sql_role_name, options.role.c_str());
      dpb->insertString(status, isc_dpb_lc_ctype,
                        options.charset.empty() ? "UTF8" : options.charset.c_str());
      Firebird::IAttachment* a = provider()->attachDatabase(
          status, options.database.c_str(), dpb->getBufferLength(status), dpb->getBuffer(status));
      dpb->dispose();
      return a;
    } catch (...) {
      dpb->dispose();
      throw;
    }
  });
  auto session = std::make_shared<FirebirdSession>(attachment, std::move(writeTpb));
  std::unique_ptr<FirebirdConnection> connection(new FirebirdConnection(session));

  // Text parameters are sent in the attachment's character set: ask which
  // one Firebird settled on (CHARSET may name an alias of it).
  auto charset = connection->prepare(
      "SELECT MON$CHARACTER_SET_ID FROM MON$ATTACHMENTS "
      "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  charset->execute();
  if (charset->fetch()) {
    const Value id = charset->column(0, FieldKind::Integer);
    if (auto n = std::get_if<std::int64_t>(&id)) session->charsetId = static_cast<unsigned>(*n);
  }
  charset->close();
  return connection;
}

FirebirdConnection::FirebirdConnection(std::shared_ptr<FirebirdSession> session)
    : session_(std::move(session)) {}

FirebirdConnection::~FirebirdConnection() = default;

bool FirebirdConnection::inTransaction() const { return session_->tx != nullptr; }

std::unique_ptr<Statement> FirebirdConnection::prepareStatement(const std::string& sql,
                                                                StatementUse use) {
  FirebirdSession& s = *session_;
  Firebird::ITransaction* transaction = s.tx ? s.tx : s.readTransaction();
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  Firebird::IStatement* statement = guarded([&] {
    return s.attachment->prepare(status, transaction, static_cast<unsigned>(sql.size()),
                                 sql.c_str(), SQL_DIALECT_V6,
                                 Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  });
  try {
    return std::make_unique<FirebirdStatement>(session_, statement, use);
  } catch (...) {
    statement->release();
    throw;
  }
}

TableInfo FirebirdConnection::describeTable(const std::string& table, bool enableBcd) {
  // Unquoted names are stored in upper case; the exact spelling wins over
  // another that differs only in case.
  auto found = prepare(
      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
      "WHERE UPPER(TRIM(RDB$RELATION_NAME)) = UPPER(CAST(? AS VARCHAR(252)))");
  found->bind(0, Value{table});
  found->execute();
  TableInfo info;
  info.rowId = "RDB$DB_KEY";
  bool any = false;
  while (found->fetch()) {
    const std::string name = std::get<std::string>(found->column(0, FieldKind::String));
    if (!any || name == table) info.name = name;
    any = true;
  }
  found->close();
  if (!any) throw Error(table, "table not found");

  auto columns = prepare(
      "SELECT TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_SCALE "
      "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
      "WHERE rf.RDB$RELATION_NAME = ? ORDER BY rf.RDB$FIELD_POSITION");
  columns->bind(0, Value{info.name});
  columns->execute();
  auto number = [&columns](int index) {
    const Value v = columns->column(index, FieldKind::Integer);
    const auto* n = std::get_if<std::int64_t>(&v);
    return n ? static_cast<int>(*n) : 0;
  };
  while (columns->fetch()) {
    ColumnInfo column;
    column.name = std::get<std::string>(columns->column(0, FieldKind::String));
    column.engineKind = firebirdEngineKind(number(1), number(2), number(3), enableBcd);
    info.columns.push_back(std::move(column));
  }
  columns->close();
  return info;
}

void FirebirdConnection::begin() {
  if (session_->tx) throw Error("a transaction is already active");
  session_->tx = session_->startWrite();
}

void FirebirdConnection::commit() {
  FirebirdSession& s = *session_;
  if (!s.tx) throw Error("no transaction is active");
  s.closeCursors(s.tx);
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  guarded([&] { s.tx->commit(status); });  // releases it; on failure it stays for rollback()
  s.tx = nullptr;
}

void FirebirdConnection::rollback() {
  FirebirdSession& s = *session_;
  if (!s.tx) return;
  s.closeCursors(s.tx);
  Firebird::ITransaction* transaction = s.tx;
  s.tx = nullptr;
  try {
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    transaction->rollback(status);
  } catch (const FbException& e) {
    Error error = toError(e.getStatus());
    transaction->release();  // the server ends it when the attachment goes
    throw error;
  }
}

void FirebirdConnection::cancel() {
  try {
    Status statusHolder;
    session_->attachment->cancelOperation(statusHolder.get(), fb_cancel_raise);
  } catch (const FbException&) {
    // Nothing running to cancel, or the attachment is gone: nothing waits.
  }
}

void FirebirdConnection::runControl(const std::string& sql) {
  FirebirdSession& s = *session_;
  if (!s.tx) throw Error("no transaction is active");
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  guarded([&] {
    auto it = s.control.find(sql);
    if (it == s.control.end()) {
      Firebird::IStatement* statement = s.attachment->prepare(
          status, s.tx, static_cast<unsigned>(sql.size()), sql.c_str(), SQL_DIALECT_V6, 0);
      it = s.control.emplace(sql, statement).first;
    }
    it->second->execute(status, s.tx, nullptr, nullptr, nullptr, nullptr);
  });
}

void FirebirdConnection::savepoint(const std::string& name) {
  runControl("SAVEPOINT " + dialect().quoteIdentifier(name));
}

void FirebirdConnection::rollbackToSavepoint(const std::string& name) {
  runControl("ROLLBACK TO SAVEPOINT " + dialect().quoteIdentifier(name));
}

void FirebirdConnection::releaseSavepoint(const std::string& name) {
  runControl("RELEASE SAVEPOINT " + dialect().quoteIdentifier(name));
}

}  // namespace engine
