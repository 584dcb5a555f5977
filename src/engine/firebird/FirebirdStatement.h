#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Backend.h"

// Internal to the Firebird backend.
namespace engine {

class FirebirdSession;

// A statement prepared on an attachment; it runs in the transaction that
// FirebirdConnection.h describes. Not copyable; releases its handles when it
// goes.
class FirebirdStatement final : public Statement {
 public:
  // `use` says whether it hands back the row id of the row it inserts.
  FirebirdStatement(std::shared_ptr<FirebirdSession> session, Firebird::IStatement* statement,
                    StatementUse use);
  ~FirebirdStatement() override;
  FirebirdStatement(const FirebirdStatement&) = delete;
  FirebirdStatement& operator=(const FirebirdStatement&) = delete;
  void bind(int index, const Value& value) override;
  void execute() override;
  bool fetch() override;
  int columnCount() override;
  std::string columnName(int index) override;
  std::string columnKind(int index) override;
  Value column(int index, FieldKind kind) override;
  void close() override;

  // Asked of the server when first wanted after an execution (a round
  // trip of its own).
  std::int64_t rowsAffected() override;
  Value writtenRowId() override { return writtenRowId_; }

  // Ends the cursor without reading further (its transaction is ending).
  void closeCursor();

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

  bool isCursor() const;
  bool validColumn(int index) const;

  // The day count a value bound to a date or time parameter stands for.
  static bool dayCountOf(const Value& value, double& dayCount);

  // Each value travels as what it is (a 64-bit integer, a double, text in
  // the connection's character set) and Firebird converts it to the
  // parameter's type, with its own errors for what does not fit. Date-times
  // are the exception: day counts and the engine's date-time text are
  // encoded here into the parameter's own type, and text for a BLOB
  // parameter is written as a BLOB in `transaction`, the statement's own.
  void buildInput(Firebird::ITransaction* transaction);
  // Rethrows the error being handled. A block that stores many rows is
  // ours, not the user's: where in it a row failed says nothing that the
  // table's own reason does not, so that part of an Error is dropped.
  [[noreturn]] static void rethrowWithoutBlockLine();

  // A message layout for these slots; kept while the values bound keep the
  // same types, which is the common case of a statement run many times.
  void describeInput(std::vector<Slot>& slots);

  // The current row's column as Firebird delivers it: integers, doubles
  // (scaled numerics and date-times as day counts), text (CHAR padding
  // trimmed, raw bytes kept), BLOB contents.
  Value nativeValue(int index);

  // A new BLOB holding `contents`. Firebird takes a text BLOB's contents to
  // be in the connection's character set and converts them to the column's.
  ISC_QUAD writeBlob(Firebird::ITransaction* transaction, const std::string& contents);
  std::string readBlob(ISC_QUAD id);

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
  bool rowsAffectedAsked_ = true;  // rowsAffected_ holds the last execution's count
};

}  // namespace engine
