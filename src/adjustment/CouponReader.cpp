#include "adjustment/CouponReader.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "adjustment/NamedRows.h"
#include "engine/Convert.h"
#include "engine/FieldValue.h"
#include "engine/Translate.h"

namespace adjustment {

namespace {

using engine::FieldKind;
using engine::Value;

// The columns read of each table, each into its field.
const ColumnsOf<ItemRow> kItemColumns = {
    {"N_CUPOM", &ItemRow::nCupom},
    {"COD_PRODUTO", &ItemRow::codProduto},
    {"QTDE", &ItemRow::qtde},
    {"VALOR_UNITARIO", &ItemRow::valorUnitario},
    {"CANCELADO", &ItemRow::cancelado},
    {"SERIAL_IMPRESSORA", &ItemRow::serial},
    {"ALIQUOTA", &ItemRow::aliquota},
    {"DESC_PRODUTO", &ItemRow::descProduto},
};
const ColumnsOf<PaymentRow> kPaymentColumns = {
    {"N_CUPOM", &PaymentRow::nCupom},
    {"VALOR", &PaymentRow::valor},
    {"DESCRICAO", &PaymentRow::descricao},
    {"CANCELADO", &PaymentRow::cancelado},
    {"COD_RETAGUARDA", &PaymentRow::codRetaguarda},
    {"ID_CLIENTE", &PaymentRow::idCliente},
};
const ColumnsOf<ProductRow> kProductColumns = {
    {"ST", &ProductRow::st},
    {"Custo", &ProductRow::custo},
    {"Comissao", &ProductRow::comissao},
    {"Grupo", &ProductRow::grupo},
    {"IPI", &ProductRow::ipi},
};
const ColumnsOf<CustomerRow> kCustomerColumns = {{"Nome", &CustomerRow::nome}};

// Items and payments are found by the coupon they belong to.
const std::vector<std::string_view> kCouponFields = {"N_CUPOM", "SERIAL_IMPRESSORA"};

// A coupon's rows are those whose number and serial read as the header's
// do: `match` holds them, as kCouponFields names them.
CouponId couponOf(const std::vector<Value>& match) {
  return CouponId{valueText(match[0], FieldKind::Integer), valueText(match[1])};
}

// The batch's coupons to plan, each once, in the walk's order.
std::vector<const CouponRecord*> couponsToPlan(const CouponBatch& batch) {
  std::vector<const CouponRecord*> toPlan;
  std::unordered_set<CouponId, CouponIdHash> seen;
  for (const CouponRecord& record : batch) {
    if (record.stage == CouponStage::Walked && seen.insert(record.coupon).second)
      toPlan.push_back(&record);
  }
  return toPlan;
}

// Each of `coupons`' rows that SQL finds in `table`, then those stored
// otherwise (`other`, read once per run into `read`), grouped by coupon.
template <typename Row>
CouponReader::RowsByCoupon<Row> couponRows(engine::Table& table, const ColumnsOf<Row>& columns,
                                           const std::vector<const CouponRecord*>& coupons,
                                           CouponReader::RowsByCoupon<Row>& other, bool& read) {
  if (!read) {
    eachRowStoredOtherwise(table, kCouponFields, columns,
                           [&other](const std::vector<Value>& match, Row&& row) {
                             other[couponOf(match)].push_back(std::move(row));
                           });
    read = true;
  }
  // A coupon's rows are found by its number as the header has it.
  std::vector<std::vector<Value>> keys;
  keys.reserve(coupons.size());
  for (const CouponRecord* record : coupons)
    keys.push_back({record->header.nCupom, record->coupon.serial});
  CouponReader::RowsByCoupon<Row> rows;
  eachRowWhere(table, kCouponFields, keys, columns,
               [&rows](const std::vector<Value>& match, Row&& row) {
                 rows[couponOf(match)].push_back(std::move(row));
               });
  if (other.empty()) return rows;
  for (const CouponRecord* record : coupons) {
    const auto found = other.find(record->coupon);
    if (found == other.end()) continue;
    std::vector<Row>& mine = rows[record->coupon];
    mine.insert(mine.end(), found->second.begin(), found->second.end());
  }
  return rows;
}

// Calls `visit` on each row of `rows`, coupon by coupon in the batch's order.
template <typename Row, typename Visit>
void forEachRow(const CouponReader::RowsByCoupon<Row>& rows,
                const std::vector<const CouponRecord*>& coupons, Visit&& visit) {
  for (const CouponRecord* record : coupons) {
    const auto found = rows.find(record->coupon);
    if (found == rows.end()) continue;
    for (const Row& row : found->second) visit(row);
  }
}

// Fails a header whose items and payments cannot be told apart from other
// coupons' rows: `failure` says why, naming `column`; a pattern whose {1} is
// the header's position and {2} the values read.
void failUnmatchable(CouponRecord& record, const char* failure, const char* column,
                     const char* hint) {
  const HeaderRow& header = record.header;
  const std::string position = std::to_string(header.position);
  const std::string values = "N_CUPOM " + shownValue(header.nCupom, FieldKind::Integer) +
                             ", SERIAL_IMPRESSORA " + shownValue(header.serial, FieldKind::String);
  record.stage = CouponStage::Unplannable;
  record.failure = engine::format(failure, {position, values});
  record.details = engine::format(
      _("Table BR_CUPOM_MESTRE, column {1}\nRow: header {2}\nValues read: {3}\nHint: {4}"),
      {column, position, values, hint});
}

// A header that names no coupon its rows could carry exactly: no number or
// serial (posting it would bill it empty), or a number that is no integer
// (text, a real with a fraction, a blob), which read as text would match
// rows by a spelling and read as an integer would take another coupon's
// rows.
void failIfUnmatchable(CouponRecord& record) {
  const char* const kGiveBoth =
      N_("give the header the number and serial its items and payments carry");
  if (record.coupon.number.empty()) {
    failUnmatchable(record,
                    _("coupon header {1} ({2}) has no coupon number, so its items and payments "
                      "cannot be found; this coupon cannot be billed"),
                    "N_CUPOM", _(kGiveBoth));
  } else if (!std::holds_alternative<std::int64_t>(record.header.nCupom)) {
    failUnmatchable(record,
                    _("coupon header {1} ({2}) has a coupon number that is not an integer, so "
                      "its items and payments cannot be found; this coupon cannot be billed"),
                    "N_CUPOM",
                    _("N_CUPOM holds whole numbers: give the header the number its items and "
                      "payments carry"));
  } else if (record.coupon.serial.empty()) {
    failUnmatchable(record,
                    _("coupon header {1} ({2}) has no printer serial, so its items and payments "
                      "cannot be found; this coupon cannot be billed"),
                    "SERIAL_IMPRESSORA", _(kGiveBoth));
  }
}

}  // namespace

CouponReader::CouponReader(tables::DeclaredTables& tables, const BilledCoupons& billed,
                           const RunOptions& options)
    : t_(tables), billed_(billed), maxCoupons_(options.maxCoupons),
      maxHeaders_(options.maxHeaders) {}

std::string CouponReader::openFailure(engine::Table& table) {
  try {
    table.open();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

void CouponReader::nextBatch(CouponBatch& batch, bool plan) {
  engine::Table& mestre = t_.TBrCupomMestre;
  engine::Database& database = mestre.database();
  // A connection made again (after a lost one) closed the cursor: it opens
  // anew after the last header walked.
  const bool reopen = started_ && (mestre.state() == engine::DataSetState::Inactive ||
                                   database.connectionNumber() != connection_);
  if (!started_ || reopen) {
    // Bound on this connection first: what a cursor reads is kept while it
    // stays bound.
    mestre.open();
    mestre.readWith({"N_CUPOM", "SERIAL_IMPRESSORA", "DATA_MOVIMENTO", "MODELO", "CCF"});
    if (started_)
      mestre.openAfter(lastHeader_);
    else
      mestre.first();
    started_ = true;
    connection_ = database.connectionNumber();
  }

  batch.clear();
  // A batch whose reading fails is read again from its start, should the
  // run go on (on a new connection).
  const std::int32_t startPosition = position_;
  const engine::Value startHeader = lastHeader_;
  try {
    readBatch(batch, plan);
  } catch (...) {
    position_ = startPosition;
    lastHeader_ = startHeader;
    throw;
  }
}

void CouponReader::readBatch(CouponBatch& batch, bool plan) {
  engine::Table& mestre = t_.TBrCupomMestre;
  const engine::Field& nCupom = mestre.fieldByName("N_CUPOM");
  const engine::Field& serial = mestre.fieldByName("SERIAL_IMPRESSORA");
  const engine::Field& data = mestre.fieldByName("DATA_MOVIMENTO");
  const engine::Field& modelo = mestre.fieldByName("MODELO");
  const engine::Field& ccf = mestre.fieldByName("CCF");
  int coupons = 0;
  for (; !mestre.eof() && coupons < maxCoupons_ &&
         batch.size() < static_cast<std::size_t>(maxHeaders_);
       mestre.next()) {
    // Every header walked goes into the batch, whatever becomes of it.
    CouponRecord& record = batch.addEmpty();
    record.header.position = ++position_;
    record.coupon = {nCupom.asString(), serial.asString()};
    lastHeader_ = mestre.bookmark();
    if (!plan) continue;
    try {
      // A number that is no integer fails as one, whatever its length.
      if (std::holds_alternative<std::int64_t>(nCupom.value()))
        checkCouponNumber(record.coupon.number);
    } catch (const std::exception& e) {
      record.stage = CouponStage::Unbillable;
      record.failure = e.what();
      mestre.next();
      break;
    }
    if (std::optional<std::string> billingKey = billed_.find(record.coupon)) {
      record.stage = CouponStage::Billed;
      record.billingKey = std::move(*billingKey);
    } else {
      // Walked until its rows are read and it is planned.
      record.header.nCupom = nCupom.value();
      record.header.serial = serial.value();
      record.header.dataMovimento = data.value();
      record.header.modelo = modelo.value();
      record.header.ccf = ccf.value();
      failIfUnmatchable(record);
      ++coupons;
    }
  }
  if (coupons > 0) readRows(batch);
}

void CouponReader::readRows(CouponBatch& batch) {
  const std::vector<const CouponRecord*> coupons = couponsToPlan(batch);
  const RowsByCoupon<ItemRow> itemsOf =
      couponRows(t_.TBrCupomDetalhe, kItemColumns, coupons, otherItems_, otherItemsRead_);
  cursors_.payments = openFailure(t_.TBrCupomPagamento);
  RowsByCoupon<PaymentRow> paymentsOf;
  if (cursors_.payments.empty())
    paymentsOf = couponRows(t_.TBrCupomPagamento, kPaymentColumns, coupons, otherPayments_,
                            otherPaymentsRead_);
  if (!itemsOf.empty()) readProducts(itemsOf, coupons);
  if (!paymentsOf.empty()) {
    cursors_.billingRow = openFailure(t_.TFaturamento2);
    readCustomers(paymentsOf, coupons);
  }

  static const std::vector<ItemRow> kNoItems;
  static const std::vector<PaymentRow> kNoPayments;
  for (CouponRecord& record : batch) {
    if (record.stage != CouponStage::Walked) continue;
    const auto foundItems = itemsOf.find(record.coupon);
    const auto foundPayments = paymentsOf.find(record.coupon);
    try {
      const auto& itemsRead = foundItems == itemsOf.end() ? kNoItems : foundItems->second;
      const auto& paymentsRead =
          foundPayments == paymentsOf.end() ? kNoPayments : foundPayments->second;
      record.plan =
          planCoupon(record.header, itemsRead, paymentsRead, products_, customers_, cursors_);
      record.stage = CouponStage::Planned;
    } catch (const CouponFailure& e) {
      record.stage = CouponStage::Unplannable;
      record.failure = e.what();
      record.details = e.details();
    } catch (const std::exception& e) {
      record.stage = CouponStage::Unplannable;
      record.failure = e.what();
    }
  }
}

void CouponReader::readProducts(const RowsByCoupon<ItemRow>& items,
                                const std::vector<const CouponRecord*>& coupons) {
  cursors_.products = openFailure(t_.TProdutos);
  if (!cursors_.products.empty()) return;
  std::vector<Value> codes;
  forEachRow(items, coupons, [&](const ItemRow& item) {
    std::string code = valueText(item.codProduto);
    if (productsRead_.insert(code).second) codes.emplace_back(std::move(code));
  });
  // The first product of each code, in the table's own order.
  for (MatchedRow<ProductRow>& r : rowsWhereIn(t_.TProdutos, "Produto", codes, kProductColumns))
    products_.emplace(valueText(r.match[0]), std::move(r.row));
}

void CouponReader::readCustomers(const RowsByCoupon<PaymentRow>& payments,
                                 const std::vector<const CouponRecord*>& coupons) {
  std::vector<Value> codes;
  bool receivables = false;
  forEachRow(payments, coupons, [&](const PaymentRow& payment) {
    if (valueText(payment.descricao) == "Dinheiro") return;
    receivables = true;
    std::string code = valueText(payment.idCliente);
    // A longer code fails its coupon; looked up, it would not fit the column.
    if (engine::utf8Length(code) > kClienteWidth) return;
    if (customersRead_.count(code) == 0) codes.emplace_back(std::move(code));
  });
  if (!receivables) return;
  cursors_.customers = openFailure(t_.TClientes);
  cursors_.receivables = openFailure(t_.TCAR);
  if (!cursors_.customers.empty()) return;
  for (const Value& code : codes) customersRead_.insert(std::get<std::string>(code));
  for (MatchedRow<CustomerRow>& r : rowsWhereIn(t_.TClientes, "Cliente", codes, kCustomerColumns))
    customers_.emplace(valueText(r.match[0]), std::move(r.row));
}

}  // namespace adjustment
