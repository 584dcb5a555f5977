#include "adjustment/CouponReader.h"

#include <unordered_map>

#include "adjustment/PostingBatch.h"
#include "engine/Convert.h"
#include "engine/FieldValue.h"
#include "engine/TableRows.h"

namespace adjustment {

namespace {

using engine::FieldKind;
using engine::Value;
using Rows = std::vector<std::vector<Value>>;

// The columns read of each table, in the order the rows hold them.
const std::vector<std::string_view> kItemFields = {
    "N_CUPOM", "SERIAL_IMPRESSORA", "COD_PRODUTO", "QTDE",
    "VALOR_UNITARIO", "CANCELADO", "ALIQUOTA", "DESC_PRODUTO"};
const std::vector<std::string_view> kPaymentFields = {
    "N_CUPOM", "SERIAL_IMPRESSORA", "VALOR", "DESCRICAO", "CANCELADO", "COD_RETAGUARDA",
    "ID_CLIENTE"};
const std::vector<std::string_view> kProductFields = {"Produto", "ST",    "Custo",
                                                      "Comissao", "Grupo", "IPI"};
const std::vector<std::string_view> kCustomerFields = {"Cliente", "Nome"};

// A coupon's rows are those whose number and serial read as the header's
// do: the first two values of every item and payment row.
std::string couponKey(const std::string& number, const std::string& serial) {
  return number + '\x1f' + serial;
}

std::string couponKeyOf(const std::vector<Value>& row) {
  return couponKey(valueText(row[0], FieldKind::Integer), valueText(row[1]));
}

// Fails a header whose items and payments cannot be told apart from other
// coupons' rows: `problem` says why, naming `column`.
void failUnmatchable(WalkedHeader& header, const std::string& problem, const char* column,
                     const std::string& hint) {
  const std::string values = "N_CUPOM " + shownValue(header.row.nCupom, FieldKind::Integer) +
                             ", SERIAL_IMPRESSORA " + shownValue(header.row.serial, FieldKind::String);
  header.failure = "coupon header " + std::to_string(header.row.position) + " (" + values +
                   ") " + problem + ", so its items and payments cannot be found; this coupon "
                   "cannot be billed";
  header.details = "Table BR_CUPOM_MESTRE, column " + std::string(column) + "\nRow: header " +
                   std::to_string(header.row.position) + "\nValues read: " + values +
                   "\nHint: " + hint;
}

// A header that names no coupon its rows could carry exactly: no number or
// serial (posting it would bill it empty), or a number that is no integer
// (text, a real with a fraction, a blob), which read as text would match
// rows by a spelling and read as an integer would take another coupon's
// rows.
void failIfUnmatchable(WalkedHeader& header) {
  static const std::string kGiveBoth =
      "give the header the number and serial its items and payments carry";
  if (header.number.empty()) {
    failUnmatchable(header, "has no coupon number", "N_CUPOM", kGiveBoth);
  } else if (!std::holds_alternative<std::int64_t>(header.row.nCupom)) {
    failUnmatchable(header, "has a coupon number that is not an integer", "N_CUPOM",
                    "N_CUPOM holds whole numbers: give the header the number its items and "
                    "payments carry");
  } else if (header.serial.empty()) {
    failUnmatchable(header, "has no printer serial", "SERIAL_IMPRESSORA", kGiveBoth);
  }
}

}  // namespace

CouponReader::CouponReader(tables::DeclaredTables& tables, const BilledCoupons& billed)
    : t_(tables), billed_(billed) {}

std::string CouponReader::openFailure(engine::Table& table) {
  try {
    table.open();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

void CouponReader::nextBatch(std::vector<WalkedHeader>& batch, bool plan) {
  engine::Table& mestre = t_.TBrCupomMestre;
  const engine::Field& nCupom = mestre.fieldByName("N_CUPOM");
  const engine::Field& serial = mestre.fieldByName("SERIAL_IMPRESSORA");
  const engine::Field& data = mestre.fieldByName("DATA_MOVIMENTO");
  const engine::Field& modelo = mestre.fieldByName("MODELO");
  const engine::Field& ccf = mestre.fieldByName("CCF");
  if (!started_) {
    mestre.readWith({"N_CUPOM", "SERIAL_IMPRESSORA", "DATA_MOVIMENTO", "MODELO", "CCF"});
    mestre.first();
    started_ = true;
  }

  batch.clear();
  int coupons = 0;
  for (; !mestre.eof() && coupons < PostingBatch::kMaxCoupons &&
         batch.size() < static_cast<std::size_t>(PostingBatch::kMaxHeaders);
       mestre.next()) {
    WalkedHeader header;
    header.row.position = ++position_;
    header.number = nCupom.asString();
    header.serial = serial.asString();
    if (!plan) {
      batch.push_back(std::move(header));
      continue;
    }
    try {
      // A number that is no integer fails as one, whatever its length.
      if (std::holds_alternative<std::int64_t>(nCupom.value())) checkCouponNumber(header.number);
    } catch (const std::exception& e) {
      header.failure = e.what();
      batch.push_back(std::move(header));
      mestre.next();
      break;
    }
    const std::string* billedKey = billed_.find(header.number, header.serial);
    header.candidate = billedKey == nullptr;
    if (billedKey) header.key = *billedKey;
    if (header.candidate) {
      header.row.nCupom = nCupom.value();
      header.row.serial = serial.value();
      header.row.dataMovimento = data.value();
      header.row.modelo = modelo.value();
      header.row.ccf = ccf.value();
      failIfUnmatchable(header);
      ++coupons;
    }
    batch.push_back(std::move(header));
  }
  if (coupons > 0) readRows(batch);
}

void CouponReader::readRows(std::vector<WalkedHeader>& batch) {
  // A coupon's rows are found by its number and serial, as the header has
  // them.
  Rows coupons;
  for (const WalkedHeader& header : batch) {
    if (header.candidate && header.failure.empty())
      coupons.push_back({header.row.nCupom, header.serial});
  }
  const std::vector<std::string_view> couponFields = {"N_CUPOM", "SERIAL_IMPRESSORA"};
  // The batch's rows stored otherwise, after those SQL finds.
  auto addStoredOtherwise = [&batch](Rows& rows, const RowsByCoupon& other) {
    if (other.empty()) return;
    for (const WalkedHeader& header : batch) {
      if (!header.candidate || !header.failure.empty()) continue;
      const auto found = other.find(couponKey(header.number, header.serial));
      if (found != other.end()) rows.insert(rows.end(), found->second.begin(), found->second.end());
    }
  };

  if (!otherItemsRead_) {
    otherItems_ = rowsStoredOtherwise(t_.TBrCupomDetalhe, kItemFields);
    otherItemsRead_ = true;
  }
  Rows items = engine::TableRows(t_.TBrCupomDetalhe).rowsWhere(couponFields, coupons, kItemFields);
  addStoredOtherwise(items, otherItems_);
  cursors_.payments = openFailure(t_.TBrCupomPagamento);
  Rows payments;
  if (cursors_.payments.empty()) {
    if (!otherPaymentsRead_) {
      otherPayments_ = rowsStoredOtherwise(t_.TBrCupomPagamento, kPaymentFields);
      otherPaymentsRead_ = true;
    }
    payments = engine::TableRows(t_.TBrCupomPagamento).rowsWhere(couponFields, coupons, kPaymentFields);
    addStoredOtherwise(payments, otherPayments_);
  }
  if (!items.empty()) readProducts(items);
  if (!payments.empty()) {
    cursors_.billingRow = openFailure(t_.TFaturamento2);
    readCustomers(payments);
  }

  // Each coupon's items and payments, in the order the tables hold them.
  std::unordered_map<std::string, std::vector<ItemRow>> itemsOf;
  for (const auto& r : items)
    itemsOf[couponKeyOf(r)].push_back(ItemRow{r[0], r[2], r[3], r[4], r[5], r[1], r[6], r[7]});
  std::unordered_map<std::string, std::vector<PaymentRow>> paymentsOf;
  for (const auto& r : payments)
    paymentsOf[couponKeyOf(r)].push_back(PaymentRow{r[0], r[2], r[3], r[4], r[5], r[6]});

  static const std::vector<ItemRow> kNoItems;
  static const std::vector<PaymentRow> kNoPayments;
  for (WalkedHeader& header : batch) {
    if (!header.candidate || !header.failure.empty()) continue;
    const std::string key = couponKey(header.number, header.serial);
    const auto foundItems = itemsOf.find(key);
    const auto foundPayments = paymentsOf.find(key);
    try {
      header.plan = planCoupon(header.row, foundItems == itemsOf.end() ? kNoItems : foundItems->second,
                               foundPayments == paymentsOf.end() ? kNoPayments : foundPayments->second,
                               products_, customers_, cursors_);
    } catch (const CouponFailure& e) {
      header.failure = e.what();
      header.details = e.details();
    } catch (const std::exception& e) {
      header.failure = e.what();
    }
  }
}

CouponReader::RowsByCoupon CouponReader::rowsStoredOtherwise(
    engine::Table& table, const std::vector<std::string_view>& fields) {
  RowsByCoupon byCoupon;
  for (auto& row : engine::TableRows(table).rowsStoredOtherwise({"N_CUPOM", "SERIAL_IMPRESSORA"}, fields))
    byCoupon[couponKeyOf(row)].push_back(std::move(row));
  return byCoupon;
}

void CouponReader::readProducts(const Rows& items) {
  cursors_.products = openFailure(t_.TProdutos);
  if (!cursors_.products.empty()) return;
  std::vector<Value> codes;
  for (const auto& item : items) {
    std::string code = valueText(item[2]);
    if (productsRead_.insert(code).second) codes.emplace_back(std::move(code));
  }
  // The first product of each code, in the table's own order.
  for (const auto& r : engine::TableRows(t_.TProdutos).rowsWhereIn("Produto", codes, kProductFields))
    products_.emplace(valueText(r[0]), ProductRow{r[1], r[2], r[3], r[4], r[5]});
}

void CouponReader::readCustomers(const Rows& payments) {
  std::vector<Value> codes;
  bool receivables = false;
  for (const auto& payment : payments) {
    if (valueText(payment[3]) == "Dinheiro") continue;
    receivables = true;
    std::string code = valueText(payment[6]);
    // A longer code fails its coupon; looked up, it would not fit the column.
    if (engine::utf8Length(code) > kClienteWidth) continue;
    if (customersRead_.count(code) == 0) codes.emplace_back(std::move(code));
  }
  if (!receivables) return;
  cursors_.customers = openFailure(t_.TClientes);
  cursors_.receivables = openFailure(t_.TCAR);
  if (!cursors_.customers.empty()) return;
  for (const Value& code : codes) customersRead_.insert(std::get<std::string>(code));
  for (const auto& r : engine::TableRows(t_.TClientes).rowsWhereIn("Cliente", codes, kCustomerFields))
    customers_.emplace(valueText(r[0]), CustomerRow{r[1]});
}

}  // namespace adjustment
