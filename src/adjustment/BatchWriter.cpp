#include "adjustment/BatchWriter.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "adjustment/Figures.h"
#include "adjustment/PostingBatch.h"
#include "engine/Error.h"
#include "engine/FieldValue.h"
#include "engine/TableRows.h"

namespace adjustment {

namespace {

using engine::Value;
using Rows = std::vector<std::vector<Value>>;

// The database refused the rows written together.
class WriteFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stop asked for while the batch waited for the numbering row's lock
// cancelled a statement: no coupon is to blame, and the run stops.
bool stopped(const std::exception& e) {
  const auto* error = dynamic_cast<const engine::Error*>(&e);
  return error && error->cancelled();
}

// The failures after which no coupon can be written on this connection, or
// should be: the connection is gone, or the run was asked to stop.
bool endsTheRun(const std::exception& e) {
  const auto* error = dynamic_cast<const engine::Error*>(&e);
  return error && (error->connectionLost() || error->cancelled());
}

// The columns each posting sets, in the order it has always set them.
const std::vector<std::string_view> kBillingColumns = {
    "Chave",       "Data",     "Dinheiro",    "Faturador", "Cartao",    "Cheque", "Responsavel",
    "Pedido",      "Vendedor", "Faturamento", "MFAdicional", "SerialECF", "ModeloECF", "CCF"};
const std::vector<std::string_view> kStockColumns = {
    "Cancelado", "ST",   "Custo",      "ICMS",      "ComissVendedor", "Grupo",  "IPI",
    "Chave1",    "Produto", "PCadastro", "Quantidade", "Documento",   "Data",   "Preco",
    "SerialECF", "Tipo", "Faturado",   "ER",        "Historico",      "Descricao"};
const std::vector<std::string_view> kReceivableColumns = {
    "Chave",     "Cliente",     "Emissao", "Vencimento", "Documento", "Valor",
    "Valor2",    "VLOriginal",  "Historico", "Responsavel", "Tipo",   "Cancelado",
    "Criador",   "Origem",      "Estado",  "Portador",   "PP"};

// The columns of one table that a posting sets, with their declared kinds
// and sizes; rows() makes one row of them at a time, each value as its field
// holds it once set (text cut to the declared size, date-times to the
// millisecond).
class Columns {
 public:
  Columns(engine::Table& table, const std::vector<std::string_view>& names) : names_(names) {
    for (std::string_view name : names) fields_.push_back(&table.fieldByName(name));
  }
  const std::vector<std::string_view>& names() const { return names_; }

  class Row {
   public:
    explicit Row(const Columns& columns) : fields_(columns.fields_) { values_.reserve(fields_.size()); }
    Row& text(std::string_view value) {
      const engine::Field& f = next();
      values_.push_back(engine::fromString(value, f.kind(), f.size()));
      return *this;
    }
    Row& number(double value) {
      const engine::Field& f = next();
      values_.push_back(engine::fromFloat(value, f.kind(), f.size()));
      return *this;
    }
    Row& dateTime(double dayCount) {
      const engine::Field& f = next();
      values_.push_back(engine::fromDateTime(dayCount, f.kind(), f.size(), "", f.fieldName()));
      return *this;
    }
    std::vector<Value> take() { return std::move(values_); }

   private:
    const engine::Field& next() { return *fields_.at(values_.size()); }
    const std::vector<const engine::Field*>& fields_;
    std::vector<Value> values_;
  };
  Row row() const { return Row(*this); }

 private:
  std::vector<std::string_view> names_;
  std::vector<const engine::Field*> fields_;
};

// The rows of the coupons a transaction posts.
class StagedRows {
 public:
  explicit StagedRows(tables::DeclaredTables& t)
      : billingColumns_(t.TFaturamento, kBillingColumns),
        stockColumns_(t.TEstoque, kStockColumns),
        receivableColumns_(t.TCAR, kReceivableColumns) {}

  void add(const CouponPlan& plan, const std::string& key) {
    ++coupons_;
    const BillingRow& b = plan.billing;
    billing_.push_back(billingColumns_.row()
                           .text(key).dateTime(b.data).number(b.dinheiro).text("")
                           .number(b.cartao).number(0).text(b.responsavel).text(b.pedido)
                           .text("").text("").text("1").text(b.serialEcf).text(b.modeloEcf)
                           .text(b.ccf).take());
    for (const StockRow& s : plan.stock)
      stock_.push_back(stockColumns_.row()
                           .text(s.cancelado).text(s.st).number(s.custo).number(s.icms)
                           .number(s.comissVendedor).text(s.grupo).number(s.ipi).text(key)
                           .text(s.produto).number(s.pCadastro).number(s.quantidade)
                           .text(s.documento).dateTime(s.data).number(s.preco).text(s.serialEcf)
                           .text("Saída").text("1").text("T").text("PDV").text(s.descricao)
                           .take());
    for (const ReceivableRow& r : plan.receivables)
      receivables_.push_back(receivableColumns_.row()
                                 .text(key).text(r.cliente).dateTime(r.emissao)
                                 .dateTime(r.emissao).text(r.documento).number(r.valor)
                                 .number(r.valor).number(r.valor).text(r.historico).text("PDV")
                                 .text(r.tipo).text(r.cancelado).text("P").text("1").text("1")
                                 .text("01").text("T").take());
  }

  // Stores the rows: the billing entries, then the stock lines, then the
  // receivables, as the postings have always stored them. Rows that the
  // database drops without an error refuse the lot like a row it refuses:
  // a coupon posted without its billing row would be posted again by every
  // run. The rows of one coupon name what was dropped.
  void write(tables::DeclaredTables& t) {
    store(t.TFaturamento, billingColumns_, billing_, "billing row", "billing rows");
    store(t.TEstoque, stockColumns_, stock_, "stock line", "stock lines");
    if (!receivables_.empty())
      store(t.TCAR, receivableColumns_, receivables_, "receivable", "receivables");
  }

 private:
  void store(engine::Table& table, const Columns& columns, Rows& rows, const char* one,
             const char* many) {
    try {
      engine::TableRows(table).appendRows(columns.names(), std::move(rows));
    } catch (const engine::RowsNotStored& e) {
      if (coupons_ != 1) throw;
      const std::string what =
          e.stored() == 0 ? std::string("no ") + one
                          : std::to_string(e.stored()) + " of " + std::to_string(e.sent()) + " " +
                                (e.sent() == 1 ? one : many);
      const char* dropped = e.stored() > 0 ? "the rest" : e.sent() == 1 ? "it" : "them";
      throw engine::Error("the database stored " + what + " for it (a trigger or a conflict rule "
                          "dropped " + dropped + ")");
    }
  }

  Columns billingColumns_, stockColumns_, receivableColumns_;
  Rows billing_, stock_, receivables_;
  int coupons_ = 0;
};

}  // namespace

BatchWriter::BatchWriter(engine::Database& database, tables::DeclaredTables& tables,
                         BilledCoupons& billed, const RunOptions& options, LockWatch* watch)
    : database_(database), t_(tables), billed_(billed), options_(options), watch_(watch) {}

BatchWriter::Outcome BatchWriter::write(std::vector<WalkedHeader>& batch,
                                        const Committed& committed) {
  for (std::size_t first = 0; first < batch.size();) {
    Outcome outcome = writeOrFindRefused(batch, first, committed);
    if (outcome.endsRun) return outcome;
    if (outcome.failedAt == Outcome::kNone) break;
    WalkedHeader& failed = batch[outcome.failedAt];
    failed.outcome = CouponOutcome::Failed;
    failed.failure = outcome.failure;
    failed.details = outcome.details;
    if (!options_.keepGoing) return outcome;
    first = outcome.failedAt + 1;
  }
  return Outcome{};
}

BatchWriter::Outcome BatchWriter::writeOrFindRefused(std::vector<WalkedHeader>& batch,
                                                     std::size_t first,
                                                     const Committed& committed) {
  std::string refusal;
  try {
    return writeRange(batch, first, batch.size(), committed);
  } catch (const WriteFailure& e) {
    // Which coupon was refused, and why, is found by writing them again one
    // at a time; those before it are committed on the way.
    refusal = e.what();
  }
  for (std::size_t i = first; i < batch.size(); ++i) {
    try {
      Outcome outcome = writeRange(batch, i, i + 1, committed);
      // What ended the run may be a consequence of the first refusal (a
      // connection that broke without saying so): that one comes first.
      if (outcome.endsRun)
        outcome.failure = refusal + ". Written again one coupon at a time: " + outcome.failure;
      if (outcome.endsRun || outcome.failedAt != Outcome::kNone) return outcome;
    } catch (const WriteFailure& refused) {
      return Outcome{i, refused.what(), ""};
    }
  }
  return Outcome{};
}

BatchWriter::Outcome BatchWriter::writeRange(std::vector<WalkedHeader>& batch,
                                             std::size_t first, std::size_t last,
                                             const Committed& committed) {
  // A header that cannot be billed at all ends the range before it.
  Outcome outcome;
  std::vector<BilledCoupons::Coupon> coupons;
  std::size_t firstCandidate = Outcome::kNone;
  for (std::size_t i = first; i < last; ++i) {
    if (!batch[i].candidate && !batch[i].failure.empty()) {
      outcome = Outcome{i, batch[i].failure, batch[i].details};
      last = i;
      break;
    }
    if (!batch[i].candidate) {
      batch[i].outcome = CouponOutcome::AlreadyBilled;  // its key found by the reader
      continue;
    }
    if (firstCandidate == Outcome::kNone) firstCandidate = i;
    coupons.push_back({batch[i].number, batch[i].serial});
  }
  if (coupons.empty()) return outcome;

  // What fails before the coupons' own rows are written (the lock, the
  // look-ups) fails for every coupon alike: it ends the run. A stop that
  // cancelled a statement leaves as it came, the batch undone, for the run
  // to stop on.
  PostingBatch transaction(database_, watch_);
  auto endRun = [&](const std::exception& e, std::size_t at) {
    if (stopped(e)) {
      undo(transaction, "");
      throw;
    }
    return Outcome{at, undo(transaction, e.what()), "", true};
  };
  std::unordered_map<std::string, std::string> billedNow;
  engine::Table& numeracao = t_.TNumeracao;
  engine::Field& chave = numeracao.fieldByName("Chave");
  std::optional<std::string> lastKey;
  try {
    if (options_.dryRun) {
      // No lock and no look-up: the keys follow the numbering row as it
      // stood, and then the keys this dry run planned.
      if (!plannedKey_) {
        numeracao.open();
        plannedKey_ = chave.isNull() ? std::nullopt : std::optional<std::string>(chave.asString());
      }
      lastKey = *plannedKey_;
    } else {
      transaction.begin([&numeracao] { lockNumbering(numeracao); });
      billedNow = billed_.billedNow(t_.TFaturamento, coupons);
      // Keys in the walk's order, from the key the numbering row holds now.
      if (!chave.isNull()) lastKey = chave.asString();
    }
  } catch (const std::exception& e) {
    return endRun(e, firstCandidate);
  }
  std::vector<Given> given;
  std::unordered_map<std::string, std::string> postedCoupons;  // coupon -> key
  for (std::size_t i = first; i < last; ++i) {
    WalkedHeader& header = batch[i];
    if (!header.candidate) continue;
    const std::string coupon = BilledCoupons::keyOf(header.number, header.serial);
    const auto billed = billedNow.find(coupon);
    const auto postedHere = postedCoupons.find(coupon);
    if (billed != billedNow.end() || postedHere != postedCoupons.end()) {
      header.outcome = CouponOutcome::AlreadyBilled;
      header.key = billed != billedNow.end() ? billed->second : postedHere->second;
      continue;
    }
    std::string key;
    try {
      key = nextKey(given.empty() ? lastKey : given.back().key);
    } catch (const std::exception& e) {
      outcome = Outcome{i, e.what(), ""};
      break;
    }
    if (!header.plan) {
      outcome = Outcome{i, header.failure, header.details};
      break;
    }
    postedCoupons.emplace(coupon, key);
    given.push_back({i, std::move(key)});
  }

  // A key that a billing entry holds already is never given again (the
  // numbering row set back by hand, or emptied): the coupon that would get
  // it fails, with what to do about it.
  if (!given.empty()) {
    std::vector<std::string> keys;
    for (const Given& g : given) keys.push_back(g.key);
    try {
      const std::unordered_set<std::string> inUse = billed_.keysInUse(keys);
      const auto clash = std::find_if(given.begin(), given.end(),
                                      [&inUse](const Given& g) { return inUse.count(g.key) != 0; });
      if (clash != given.end()) {
        const std::string highest = billed_.highestKeyInUse();
        outcome = Outcome{
            clash->index,
            "Numeracao gives the key " + clash->key +
                " next, but Faturamento already holds it (the highest key in use is " + highest +
                "); set Chave of the numbering row in Numeracao to " + highest + " and run again",
            "Table Numeracao, column Chave\nValue read: " +
                (lastKey ? "'" + *lastKey + "'" : std::string("null")) +
                "\nHint: the numbering row is behind the billing table; no key was given twice"};
        given.erase(clash, given.end());
      }
    } catch (const std::exception& e) {
      return endRun(e, given.front().index);
    }
  }
  if (given.empty()) {
    const std::string failure = undo(transaction, outcome.failure);
    if (outcome.failedAt != Outcome::kNone) outcome.failure = failure;
    return outcome;
  }

  if (options_.dryRun) {
    for (const Given& g : given) {
      batch[g.index].outcome = CouponOutcome::WouldPost;
      batch[g.index].key = g.key;
      billed_.posted(batch[g.index].number, batch[g.index].serial);
    }
    plannedKey_ = given.back().key;
    return outcome;
  }

  StagedRows rows(t_);
  for (const Given& g : given) rows.add(*batch[g.index].plan, g.key);
  try {
    // An empty numbering table gets its first row.
    if (numeracao.hasCurrentRecord())
      numeracao.edit();
    else
      numeracao.append();
    chave.setString(given.back().key);
    numeracao.post();
  } catch (const std::exception& e) {
    // The numbering row is every coupon's: refused for one, refused for all.
    return endRun(e, given.front().index);
  }
  try {
    rows.write(t_);
  } catch (const std::exception& e) {
    if (endsTheRun(e)) return endRun(e, given.front().index);
    throw WriteFailure(undo(transaction, e.what()));
  }
  try {
    transaction.commit();
  } catch (const engine::Error& e) {
    if (e.connectionLost()) {
      Outcome lost{given.front().index, std::string(e.what()) + "; " + settleLostCommit(batch, given),
                   "", true};
      // Where the run stopped: the first of these coupons not known to be
      // stored, or the header after them all.
      const auto unsettled = std::find_if(given.begin(), given.end(), [&batch](const Given& g) {
        return batch[g.index].outcome != CouponOutcome::Posted;
      });
      lost.failedAt = unsettled != given.end()
                          ? unsettled->index
                          : given.back().index + 1 < batch.size() ? given.back().index + 1
                                                                   : Outcome::kNone;
      undo(transaction, "");
      return lost;
    }
    // A cancel meant for the wait may reach the server late.
    if (endsTheRun(e)) return endRun(e, given.front().index);
    throw WriteFailure(undo(transaction, e.what()));
  } catch (const std::exception& e) {
    throw WriteFailure(undo(transaction, e.what()));
  }
  for (const Given& g : given) {
    batch[g.index].outcome = CouponOutcome::Posted;
    batch[g.index].key = g.key;
    billed_.posted(batch[g.index].number, batch[g.index].serial);
  }
  if (committed) committed(given.back().index + 1);
  return outcome;
}

std::string BatchWriter::settleLostCommit(std::vector<WalkedHeader>& batch,
                                          const std::vector<Given>& given) {
  const std::string coupons = counted(static_cast<long long>(given.size()), "coupon", "coupons");
  std::unordered_map<std::string, std::string> stored;  // key -> the coupon it bills
  try {
    // A connection of its own, made as the run's was: the run's cursors
    // stay as the lost connection left them.
    engine::Database again(database_.databaseName());
    if (database_.aliasName().empty())
      again.setDriverName(database_.driverName());
    else
      again.setAliasName(database_.aliasName());
    again.params() = std::as_const(database_).params();
    again.setIsolation(database_.isolation());
    tables::DeclaredTables t(again);
    // Under the numbering row's lock: the lost transaction holds it until
    // the server has ended it, so what is read is how it ended, not a
    // commit still under way.
    PostingBatch look(again);
    look.begin([&t] { lockNumbering(t.TNumeracao); });
    std::vector<std::string> keys;
    for (const Given& g : given) keys.push_back(g.key);
    stored = BilledCoupons::couponsByKey(again, keys);
    t.TNumeracao.close();
  } catch (const std::exception& e) {
    for (const Given& g : given) {
      batch[g.index].outcome = CouponOutcome::Unknown;
      batch[g.index].key = g.key;
    }
    return "whether the " + coupons + " of that commit were stored could not be asked again (" +
           e.what() + "); running the program again is safe and will tell";
  }
  std::size_t posted = 0;
  for (const Given& g : given) {
    WalkedHeader& header = batch[g.index];
    const auto found = stored.find(g.key);
    if (found != stored.end() && found->second == BilledCoupons::keyOf(header.number, header.serial)) {
      header.outcome = CouponOutcome::Posted;
      header.key = g.key;
      billed_.posted(header.number, header.serial);
      ++posted;
    }
  }
  if (posted == given.size())
    return "asked again on a new connection, the database holds the " + coupons +
           " of that commit: they are posted";
  if (posted == 0)
    return "asked again on a new connection, the database holds none of the " + coupons +
           " of that commit: nothing of them was stored";
  return "asked again on a new connection, the database holds " +
         counted(static_cast<long long>(posted), "coupon", "coupons") + " of the " + coupons +
         " of that commit (reported posted); the others were not stored";
}

void BatchWriter::lockNumbering(engine::Table& numeracao) {
  numeracao.open();
  // The key read is then the one stored now, and nobody else takes the next
  // until the transaction ends. An empty table has no row to lock: its first
  // row is appended when the batch is written.
  if (numeracao.hasCurrentRecord()) numeracao.lockCurrentRow();
}

// A batch that was not committed leaves no row half-built on a cursor:
// nothing of it can be stored later as part of another coupon.
std::string BatchWriter::undo(PostingBatch& transaction, std::string failure) {
  transaction.rollback();
  try {
    engine::Table& numeracao = t_.TNumeracao;
    if (numeracao.state() == engine::DataSetState::Edit ||
        numeracao.state() == engine::DataSetState::Insert)
      numeracao.cancel();
    // The row this cursor stands on may have been appended by the batch, now
    // undone: it finds its row again when it next opens.
    numeracao.close();
  } catch (const std::exception& e) {
    failure += std::string(failure.empty() ? "" : ". ") +
               "Undoing the batch failed too: " + e.what();
  }
  return failure;
}

}  // namespace adjustment
