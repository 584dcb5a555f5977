#pragma once

// The row-by-row adjustment run, kept as it was before the run learnt to plan
// coupons in memory and write them in bulk: the reference the bulk run is
// compared with (DifferentialTest). Its postings are the same rules written
// cursor by cursor, one round trip per field read and row written, so what a
// database holds after it is what the program used to leave there.
//
// Kept whole and unchanged on purpose: it must not follow the program's run,
// and it needs only the engine's cursors and queries and the declared tables.
// Fix nothing here but what stops it from building.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "adjustment/ProgressView.h"
#include "engine/Database.h"
#include "engine/Field.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "engine/Value.h"
#include "tables/DeclaredTables.h"

namespace reference {

// `number` in decimal digits ("-" in front when negative), with "0" put in
// front until the text is `width` long. Never cuts.
std::string StrZero(std::int32_t number, std::int32_t width);

// The billing entry of an unbilled coupon: the next document key taken from
// the numbering row of "Numeracao", and the coupon's row of "Faturamento"
// appended under it with its cash, card and cheque totals at 0.
class BillingEntry {
 public:
  // The most characters a key may have: the size of Faturamento.Chave.
  static constexpr std::size_t kKeyWidth = 6;

  explicit BillingEntry(tables::DeclaredTables& tables);

  // Takes the numbering row's lock for the rest of the transaction.
  void lockNumbering();

  // For the current record of TBrCupomMestre. Returns the new key.
  // REQUIRES: inside the coupon's transaction.
  std::string post();
  // The identity of the billing row the last post() stored.
  const engine::Value& billingRow() const { return billingRow_; }

 private:
  std::string takeNextKey();

  tables::DeclaredTables& t_;
  engine::Value billingRow_;
};

// One stock-out movement of "Estoque" for one coupon item. A row the table
// refuses fails the coupon with the table's reason.
class StockLine {
 public:
  explicit StockLine(tables::DeclaredTables& tables);

  // For the current records of TBrCupomMestre and TBrCupomDetalhe.
  void post(const std::string& billingKey);

 private:
  static double icmsRate(const std::string& aliquota);

  engine::Table& estoque_;
  engine::Table& produtos_;
  engine::Field& dataMovimento_;
  engine::Field& cancelado_;
  engine::Field& codProduto_;
  engine::Field& aliquota_;
  engine::Field& valorUnitario_;
  engine::Field& qtde_;
  engine::Field& nCupom_;
  engine::Field& serial_;
  engine::Field& descProduto_;
  engine::Field& produtoST_;
  engine::Field& produtoCusto_;
  engine::Field& produtoComissao_;
  engine::Field& produtoGrupo_;
  engine::Field& produtoIPI_;
};

// Books one payment onto the coupon's billing row: cash ("Dinheiro",
// exactly) raises Dinheiro; any other payment raises Cartao and becomes a
// receivable of "CAReceber".
class PaymentPosting {
 public:
  explicit PaymentPosting(tables::DeclaredTables& tables);

  void findBillingRow(const engine::Value& billingRow);
  // For the current records of TBrCupomMestre and TBrCupomPagamento.
  void post();

 private:
  tables::DeclaredTables& t_;
};

// Which coupons already have a billing entry, read in one query and kept
// exact while the write transaction is held.
class BilledCoupons {
 public:
  static constexpr std::size_t kSerialWidth = 30;

  explicit BilledCoupons(engine::Database& database);

  void load();
  void reloadIfChanged();
  bool current() const { return loadedAt_.has_value(); }
  bool billedNow(const std::string& pedido, const std::string& serial);
  bool contains(const std::string& pedido, const std::string& serial) const;
  void add(const std::string& pedido, const std::string& serial);

 private:
  static std::string keyOf(const std::string& pedido, const std::string& serial);

  engine::Database& database_;
  std::unordered_set<std::string> keys_;
  std::optional<std::int64_t> loadedAt_;
  std::unique_ptr<engine::Query> oneCoupon_;
};

// The transaction the coupons are posted in, a savepoint per coupon.
class PostingBatch {
 public:
  static constexpr int kMaxCoupons = 500;
  static constexpr std::chrono::milliseconds kMaxDuration{250};
  static constexpr int kLockAttempts = 3;

  explicit PostingBatch(engine::Database& database);
  ~PostingBatch();
  PostingBatch(const PostingBatch&) = delete;
  PostingBatch& operator=(const PostingBatch&) = delete;

  bool begin(const std::function<void()>& lockNumbering);
  bool open() const { return open_; }
  void beginCoupon();
  void keepCoupon();
  void dropCoupon();
  void commitIfDue();
  void commit();
  void rollback();

 private:
  engine::Database& database_;
  bool open_ = false;
  int coupons_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// The button's run: walks every coupon header in the table's own order and
// posts each coupon that has no billing entry yet, each in one transaction.
class AdjustmentRun {
 public:
  static constexpr const char* kSuccessMessage = "Processo realizado com sucesso";
  static constexpr const char* kFailurePrefix =
      "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora Sistemas: ";
  static constexpr const char* kIdleCaption = " Ajustar Cupons ";

  AdjustmentRun(engine::Database& database, tables::DeclaredTables& tables,
                adjustment::ProgressView& view);
  AdjustmentRun(const AdjustmentRun&) = delete;
  AdjustmentRun& operator=(const AdjustmentRun&) = delete;

  // Ends by showing the success message through the view, or throws
  // std::runtime_error carrying the composed message.
  void postUnbilledCoupons();

 private:
  void walk();
  void postCoupon(BilledCoupons& billed, PostingBatch& batch);
  void postCouponRows(const std::string& number, const std::string& serial);
  void discardPendingRows();
  void cleanUp();

  engine::Database& database_;
  tables::DeclaredTables& t_;
  adjustment::ProgressView& view_;
  BillingEntry billing_;
  StockLine stockLine_;
  PaymentPosting payment_;
};

}  // namespace reference
