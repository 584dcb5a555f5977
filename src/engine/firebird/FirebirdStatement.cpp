/*
 * Runs one prepared statement, carrying Values into Firebird's input message and rows out of its
 * output message. The constructor describes parameters and columns once; bind() only stores
 * values, and execute() lays them out through buildInput(), then opens a cursor or runs the
 * statement to its end. fetch() brings a row into outBuffer_, from which column() takes a value
 * through nativeValue() and converts it to the field kind asked for. An open cursor is entered in
 * the session's openCursors, so that the connection can close it before its transaction ends.
 */
#include "engine/firebird/FirebirdStatement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/Text.h"
#include "engine/firebird/FirebirdErrors.h"
#include "engine/firebird/FirebirdSession.h"
#include "engine/firebird/FirebirdTypes.h"
#include "engine/Translate.h"

namespace engine {

FirebirdStatement::FirebirdStatement(std::shared_ptr<FirebirdSession> session,
                                     Firebird::IStatement* statement, StatementUse use)
    : session_(std::move(session)), statement_(statement), use_(use) {
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  // The caller releases the statement when this throws; the metadata taken
  // so far is released here.
  struct Undo {
    FirebirdStatement& self;
    bool done = false;
    // A constructor that throws never gets to ~FirebirdStatement, so this stands in for it. in_ is
    // not here because only describeInput() makes it, during execute().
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
      // The lowest bit of an SQL type only says that nulls are allowed. Cleared, a nullable
      // VARCHAR (449) compares equal to SQL_VARYING (448).
      p.type = declaredIn_->getType(status, i) & ~1u;
      p.subType = declaredIn_->getSubType(status, i);
      p.scale = declaredIn_->getScale(status, i);
      p.length = declaredIn_->getLength(status, i);
      p.charset = declaredIn_->getCharSet(status, i);
      params_.push_back(p);
    }
    // Each value starts as null, so a parameter that was never bound is sent as NULL.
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
      // A column without an alias goes by its field's name.
      c.name = alias && *alias ? alias : out_->getField(status, i);
      columns_.push_back(std::move(c));
    }
    // One buffer serves every row: the column offsets above point into it, and each fetch
    // overwrites it.
    outBuffer_.resize(out_->getMessageLength(status));
  });
  undo.done = true;
}

// The cursor goes first, which also takes this object out of openCursors before the pointer there
// would dangle. session_ is destroyed after this body, so the attachment outlives the handles
// released here.
FirebirdStatement::~FirebirdStatement() {
  closeCursor();
  if (in_) in_->release();
  if (declaredIn_) declaredIn_->release();
  if (out_) out_->release();
  statement_->release();
}

// Indexes count from 0 but the message counts from 1: index 2 of a statement with two parameters
// is reported as parameter 3. A value stays bound from one execution to the next until it is
// replaced.
void FirebirdStatement::bind(int index, const Value& value) {
  if (index < 0 || static_cast<std::size_t>(index) >= values_.size())
    throw Error(format(_("parameter {1} out of range (the statement has {2})"),
                       {std::to_string(index + 1), std::to_string(values_.size())}));
  values_[static_cast<std::size_t>(index)] = value;
}

void FirebirdStatement::execute() {
  // Ends the previous execution's result, so a statement can be run again without a close() by the
  // caller.
  close();
  writtenRowId_ = Value{};
  rowsAffected_ = 0;
  // Nothing to ask yet: a cursor or a failed execution reports 0 rows. Only a completed execute()
  // below opens the question.
  rowsAffectedAsked_ = true;
  FirebirdSession& s = *session_;
  // A block storing rows hands back one row: fetched as a singleton, in
  // the same round trip as its execution.
  if (isCursor() && use_ != StatementUse::BulkInsert) {
    Firebird::ITransaction* transaction = s.tx ? s.tx : s.readTransaction();
    buildInput(transaction);
    void* in = inBuffer_.empty() ? nullptr : inBuffer_.data();
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    cursor_ =
        guarded([&] { return statement_->openCursor(status, transaction, in_, in, out_, 0); });
    // Noted only once the cursor is open. closeCursors() finds by cursorTx_ which cursors a
    // transaction's end concerns.
    cursorTx_ = transaction;
    s.openCursors.insert(this);
    return;
  }
  // Anything else: in begin()'s transaction, else in one of its own that
  // ends with it.
  Firebird::ITransaction* own = s.tx ? nullptr : s.startWrite();
  Firebird::ITransaction* transaction = s.tx ? s.tx : own;
  try {
    // Inside the try because it can throw as well, on too long a text or a failed blob, and `own`
    // must then be rolled back.
    buildInput(transaction);
    void* in = inBuffer_.empty() ? nullptr : inBuffer_.data();
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    guarded([&] {
      statement_->execute(status, transaction, in_, in, columns_.empty() ? nullptr : out_,
                          columns_.empty() ? nullptr : outBuffer_.data());
    });
    rowsAffectedAsked_ = false;
    cursorTx_ = transaction;
    // A statement that returns columns without a cursor has already put its row in outBuffer_;
    // fetch() hands it out once.
    singletonPending_ = !columns_.empty();
    // An INSERT made for it hands back the new row's key.
    if (use_ == StatementUse::InsertReturningRowId && !columns_.empty())
      writtenRowId_ = nativeValue(0);
    // The commit comes after the row's key has been read. Clearing `own` keeps the handler below
    // from ending it twice, and clearing cursorTx_ makes readBlob() use the read transaction for
    // the row left in the buffer.
    if (own) {
      guarded([&] { own->commit(status); });
      own = nullptr;
      cursorTx_ = nullptr;
    }
  } catch (...) {
    // Only the statement's own transaction is undone; begin()'s stays open for the caller to
    // decide. A failure of this rollback is swallowed, so that the error which led here is the one
    // that goes out.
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

// Asked of Firebird only when someone wants it, and once per execution: the answer is kept.
std::int64_t FirebirdStatement::rowsAffected() {
  if (!rowsAffectedAsked_) {
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    rowsAffected_ = guarded(
        [&] { return static_cast<std::int64_t>(statement_->getAffectedRecords(status)); });
    rowsAffectedAsked_ = true;
  }
  return rowsAffected_;
}

// Call it only from within a catch block, since the bare throw needs an exception in flight.
// Anything but an Error passes through untouched.
void FirebirdStatement::rethrowWithoutBlockLine() {
  try {
    throw;
  } catch (const Error& e) {
    std::string message = e.what();
    // toError joins the parts of a message with "; ", hence the search text. "duplicate key; At
    // block line: 3, col: 5" becomes "duplicate key", and the kind is kept so that a lock conflict
    // can still be told from other failures.
    const std::size_t at = message.rfind("; At block line: ");
    if (at == std::string::npos) throw;
    message.erase(at);
    throw Error(message, e.kind());
  }
}

bool FirebirdStatement::fetch() {
  // Cleared first, so that after a failed fetch or the last row column() answers null instead of
  // reading old bytes.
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
  // The cursor is closed as soon as the rows run out; later calls stop at the test for a null
  // cursor_.
  closeCursor();
  return false;
}

int FirebirdStatement::columnCount() { return static_cast<int>(columns_.size()); }

std::string FirebirdStatement::columnName(int index) {
  return validColumn(index) ? columns_[static_cast<std::size_t>(index)].name : "";
}

std::string FirebirdStatement::columnKind(int index) {
  if (!validColumn(index)) return "";
  const Column& c = columns_[static_cast<std::size_t>(index)];
  return messageKind(c.type, c.subType, c.scale);
}

// Answers null when there is no current row or no such column. A value that cannot be turned into
// the kind asked for is handed back in the type it has.
Value FirebirdStatement::column(int index, FieldKind kind) {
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
        // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. The bound lies just under
        // the largest 64-bit integer (about 9.223e18), past which llround has no defined result;
        // such values, infinities and NaN stay doubles.
        if (std::isfinite(*d) && std::fabs(*d) < 9.2e18)
          return static_cast<std::int64_t>(std::llround(*d));
        return value;
      }
      if (auto text = std::get_if<std::string>(&value)) {
        const auto t = trimmed(*text);
        // Blank text counts as null, not as 0.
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
        // Only date-times are parsed from text here; text asked for as Float or Currency is
        // returned as text.
        if (kind == FieldKind::DateTime && textToDateTime(t, d)) return d;
      }
      return value;
  }
  return value;
}

// Ends the result, not the statement: bound values, the input message and the written row's id
// stay, and execute() may follow.
void FirebirdStatement::close() {
  closeCursor();
  singletonPending_ = false;
  onRow_ = false;
}

void FirebirdStatement::closeCursor() {
  if (!cursor_) return;
  // The object forgets the cursor before the call that can fail, so it is not closed twice, and a
  // failed close still lets the handle go. The destructor depends on that failure not coming out.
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

// An INSERT with RETURNING has columns too, but its type is not a select, so it runs through
// execute() and leaves a single row.
bool FirebirdStatement::isCursor() const {
  return (type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd) &&
         !columns_.empty();
}

bool FirebirdStatement::validColumn(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < columns_.size();
}

// A number is taken as a day count as it stands: 1 is 1899-12-31. False for text that is no date,
// which makes buildInput() send it as text instead.
bool FirebirdStatement::dayCountOf(const Value& value, double& dayCount) {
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

// Works in two passes: the first chooses a slot for each value, the second writes the values at
// the offsets Firebird gave those slots. Blobs are created in `transaction`, so it must be the one
// the statement then runs in.
void FirebirdStatement::buildInput(Firebird::ITransaction* transaction) {
  // Leaves in_ null and inBuffer_ empty, which execute() passes on as no input at all.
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
      // The parts are kept for the second pass, so the day count is split only once.
      dates[i] = parts;
    } else if (std::holds_alternative<std::int64_t>(v)) {
      // The slot describes the value, not the parameter, and Firebird converts. Scale 0 matters:
      // with a NUMERIC(9,2) parameter's own scale of -2, the integer 5 would be read as 0.05.
      slot = Slot{SQL_INT64, 8, 0, 0, 0, 0, 0};
    } else if (std::holds_alternative<double>(v)) {
      slot = Slot{SQL_DOUBLE, 8, 0, 0, 0, 0, 0};
    } else if (p.type == SQL_BLOB) {
      slot = Slot{SQL_BLOB, p.length, p.charset, 0, 0, p.subType, 0};
    } else {
      const std::string& text = std::get<std::string>(v);
      // Applies only to text sent inline; text for a blob parameter took the branch above and has
      // no such limit.
      if (text.size() > kMaxVarying)
        throw Error(format(_("parameter {1}: text of {2} bytes is longer than Firebird takes "
                             "({3})"),
                           {std::to_string(i + 1), std::to_string(text.size()),
                            std::to_string(kMaxVarying)}));
      // Bytes for an octets parameter, such as a row's key, are labelled as octets so that
      // Firebird does not convert them between character sets.
      const unsigned charset =
          isTextType(p.type) && p.charset == kOctets ? kOctets : session_->charsetId;
      // Text for a text parameter travels in a slot of at least the
      // parameter's own size, so that the message keeps its layout from one
      // execution to the next: describing it anew (a block has thousands
      // of parameters) costs more than the bytes it would save.
      const unsigned room = isTextType(p.type) ? std::min(p.length, kMaxVarying) : 1u;
      const auto length = static_cast<unsigned>(text.size());
      // With a parameter of 50 bytes, "abc" gets a slot of 50, while a text of 60 gets 60 and
      // arrives whole. For a parameter that is not text the slot is as long as the value, and at
      // least 1.
      slot = Slot{SQL_VARYING, std::max({length, room, 1u}), charset, 0, 0, 0, 0};
    }
  }
  // The message is described again only when there is none yet or a slot has changed; otherwise
  // in_, inBuffer_ and the offsets in slots_ serve again.
  if (!in_ || slots_.size() != slots.size() ||
      !std::equal(slots.begin(), slots.end(), slots_.begin()))
    describeInput(slots);
  else
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i].offset = slots_[i].offset;
      slots[i].nullOffset = slots_[i].nullOffset;
    }

  // Clears the previous execution's bytes, so nothing of a longer text is left behind a shorter
  // one.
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
      // dates[i] was filled for each slot that gets here: nulls were passed over above, and text
      // that is no date was given a text slot.
      const DateParts& d = dates[i];
      const ISC_DATE date = util()->encodeDate(d.year, d.month, d.day);
      // Firebird counts fractions of a second in ten-thousandths: 250 milliseconds go in as 2500.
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
      // The contents are stored first, by calls of their own; the message carries only the blob's
      // id.
      const ISC_QUAD id = writeBlob(transaction, std::get<std::string>(v));
      std::memcpy(at, &id, sizeof id);
    } else {
      const std::string& text = std::get<std::string>(v);
      const auto length =
          static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), kMaxVarying));
      // A VARCHAR in a message is a two-byte length followed by the bytes, with no terminator:
      // "abc" is 3, then a, b, c.
      std::memcpy(at, &length, sizeof length);
      std::memcpy(at + sizeof length, text.data(), length);
    }
  }
}

// Starts from the declared parameters, gives each the type in its slot, and reads back the
// offsets, since Firebird decides the alignment. The caller's `slots` and slots_ both end up with
// them.
void FirebirdStatement::describeInput(std::vector<Slot>& slots) {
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
      // Already released: null keeps the handler below from releasing it again.
      builder = nullptr;
      // The old description goes only once the new one exists, so a failure in building it leaves
      // in_, inBuffer_ and slots_ matching each other.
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

// The caller must have checked the index and that outBuffer_ holds a row. Values are copied out
// with memcpy because the buffer is plain bytes, which may not be read through a pointer to
// another type.
Value FirebirdStatement::nativeValue(int index) {
  const Column& c = columns_[static_cast<std::size_t>(index)];
  const unsigned char* buffer = outBuffer_.data();
  short nullFlag = 0;
  std::memcpy(&nullFlag, buffer + c.nullOffset, sizeof nullFlag);
  if (nullFlag) return Value{};
  const unsigned char* at = buffer + c.offset;
  auto scaled = [&c](std::int64_t n) -> Value {
    // NUMERIC and DECIMAL arrive as integers with a negative scale: 12345 with scale -2 gives
    // 12345 / 100 = 123.45. Without a scale the integer stays exact.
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
      // In octets a last byte of 0x20 is data, not padding, so a row's key keeps its full length.
      // Elsewhere a CHAR of nothing but blanks becomes an empty string.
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
      // The row holds only an id, so reading a blob column costs further calls, made each time the
      // column is read.
      return readBlob(id);
    }
    default:
      // Raised when the column is read, not when the statement is prepared: other columns of the
      // same row remain readable.
      throw Error(format(_("column {1}: Firebird type {2} is not supported"),
                         {c.name, std::to_string(c.type)}));
  }
}

ISC_QUAD FirebirdStatement::writeBlob(Firebird::ITransaction* transaction,
                                      const std::string& contents) {
  ISC_QUAD id{};
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  guarded([&] {
    Firebird::IBlob* blob =
        session_->attachment->createBlob(status, transaction, &id, 0, nullptr);
    try {
      // A segment's length has to fit in 16 bits, so longer contents are split: 70000 bytes go as
      // 32768, 32768 and 4464. Empty contents write no segment and give an empty blob, not a null.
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

std::string FirebirdStatement::readBlob(ISC_QUAD id) {
  // Reads in the transaction the row came from, which can see blobs that are not yet committed.
  // After a statement that committed its own transaction there is none, and the read transaction
  // sees the result.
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
        // RESULT_SEGMENT means that the chunk was filled before the segment ended: its bytes count
        // and the rest comes with the next call. Any other result than these two is the end of the
        // blob.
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

}  // namespace engine
