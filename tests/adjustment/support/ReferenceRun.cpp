// The row-by-row run kept as the reference the bulk run is compared with:
// the landed run's sources, one after the other, in a namespace of their own
// (see ReferenceRun.h).
#include "adjustment/support/ReferenceRun.h"

#include <limits>
#include <stdexcept>

#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/Filter.h"

namespace reference {

// ---- StrZero ----

std::string StrZero(std::int32_t number, std::int32_t width) {
  std::string text = std::to_string(number);
  // The width is tested for being positive before the cast, because a negative width turned into
  // size_t would be huge and ask for endless padding. Zeros go in front of the whole text, sign
  // included: -4 at width 3 gives "0-4".
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

// ---- BillingEntry ----

BillingEntry::BillingEntry(tables::DeclaredTables& tables) : t_(tables) {}

// Runs right after PostingBatch::begin() starts a transaction, so that a conflict over the
// numbering shows up before any row of a coupon is written. An empty table has no row to lock and
// is left alone; takeNextKey() appends its first row later.
void BillingEntry::lockNumbering() {
  engine::Table& numeracao = t_.TNumeracao;
  numeracao.open();
  if (!numeracao.hasCurrentRecord()) return;
  // Editing locks the row until the transaction ends; nothing is changed.
  numeracao.edit();
  numeracao.cancel();
}

// Moves the stored key on by one and returns the new one. The number keeps the width of the text
// it came from: "000041" is read as 41 with width 6 and becomes "000042". A null key starts the
// series at "000001".
std::string BillingEntry::takeNextKey() {
  engine::Table& numeracao = t_.TNumeracao;
  // Opened once and left on the same row for as long as the program runs.
  numeracao.open();
  // Editing re-reads the row, so the key read next is the one stored now.
  // An empty table gets its first row.
  if (numeracao.hasCurrentRecord())
    numeracao.edit();
  else
    numeracao.append();

  engine::Field& chave = numeracao.fieldByName("Chave");
  if (chave.isNull()) {
    chave.setString("000001");
  } else {
    const std::string text = chave.asString();
    const auto width = static_cast<std::int32_t>(engine::utf8Length(text));
    // Adding 1 to the largest 32-bit integer would overflow, so that value gets a text of nines
    // one character too long instead and ends in the same error as any other key that does not
    // fit. StrZero never cuts, so 999999 grows to the seven characters of 1000000 and the length
    // check can see it.
    const std::int32_t number = engine::textToInteger(text);
    // A key longer than the field would be cut and repeat an earlier one.
    const std::string next = number == std::numeric_limits<std::int32_t>::max()
                                 ? std::string(kKeyWidth + 1, '9')
                                 : StrZero(number + 1, width);
    if (engine::utf8Length(next) > kKeyWidth)
      throw engine::Error("TNumeracao",
                          "the billing keys are used up: after '" + text +
                              "' the next key would not fit in the " +
                              std::to_string(kKeyWidth) +
                              " characters of Chave; no key was given out");
    chave.setString(next);
  }
  // Read back from the field before the post, so the caller gets the key as the field holds it.
  std::string key = chave.asString();
  numeracao.post();
  return key;
}

// Stores the billing row for the header that TBrCupomMestre stands on, so the walk must not move
// until this returns. The key is taken inside the coupon's savepoint: if the coupon is dropped
// later, the numbering goes back with it and the next coupon gets the same key.
std::string BillingEntry::post() {
  const std::string key = takeNextKey();

  engine::Table& mestre = t_.TBrCupomMestre;
  engine::Table& faturamento = t_.TFaturamento;
  faturamento.append();
  faturamento.fieldByName("Chave").setString(key);
  faturamento.fieldByName("Data").setDateTime(mestre.fieldByName("DATA_MOVIMENTO").asDateTime());
  // The money columns start at 0, not null, because PaymentPosting::post() adds each payment to
  // what Dinheiro or Cartao already holds.
  faturamento.fieldByName("Dinheiro").setFloat(0);
  faturamento.fieldByName("Faturador").setString("");
  faturamento.fieldByName("Cartao").setFloat(0);
  faturamento.fieldByName("Cheque").setFloat(0);
  faturamento.fieldByName("Responsavel").setString(mestre.fieldByName("SERIAL_IMPRESSORA").asString());
  faturamento.fieldByName("Pedido").setString(mestre.fieldByName("N_CUPOM").asString());
  faturamento.fieldByName("Vendedor").setString("");
  faturamento.fieldByName("Faturamento").setString("");
  faturamento.fieldByName("MFAdicional").setString("1");
  faturamento.fieldByName("SerialECF").setString(mestre.fieldByName("SERIAL_IMPRESSORA").asString());
  faturamento.fieldByName("ModeloECF").setString(mestre.fieldByName("MODELO").asString());
  faturamento.fieldByName("CCF").setString(mestre.fieldByName("CCF").asString());
  faturamento.post();
  // Taken after the post, once the row is stored. PaymentPosting::findBillingRow() uses it to
  // reach this same row through the second billing cursor.
  billingRow_ = faturamento.bookmark();
  return key;
}

// ---- StockLine ----

StockLine::StockLine(tables::DeclaredTables& t)
    : estoque_(t.TEstoque),
      produtos_(t.TProdutos),
      dataMovimento_(t.TBrCupomMestre.fieldByName("DATA_MOVIMENTO")),
      cancelado_(t.TBrCupomDetalhe.fieldByName("CANCELADO")),
      codProduto_(t.TBrCupomDetalhe.fieldByName("COD_PRODUTO")),
      aliquota_(t.TBrCupomDetalhe.fieldByName("ALIQUOTA")),
      valorUnitario_(t.TBrCupomDetalhe.fieldByName("VALOR_UNITARIO")),
      qtde_(t.TBrCupomDetalhe.fieldByName("QTDE")),
      nCupom_(t.TBrCupomDetalhe.fieldByName("N_CUPOM")),
      serial_(t.TBrCupomDetalhe.fieldByName("SERIAL_IMPRESSORA")),
      descProduto_(t.TBrCupomDetalhe.fieldByName("DESC_PRODUTO")),
      produtoST_(t.TProdutos.fieldByName("ST")),
      produtoCusto_(t.TProdutos.fieldByName("Custo")),
      produtoComissao_(t.TProdutos.fieldByName("Comissao")),
      produtoGrupo_(t.TProdutos.fieldByName("Grupo")),
      produtoIPI_(t.TProdutos.fieldByName("IPI")) {}

// The three codes mean a rate of 0 and must match exactly. Any other text is converted as a
// number: "18.00" gives 18, while a lower-case "ff" is not one of the codes and goes to the
// conversion too.
double StockLine::icmsRate(const std::string& aliquota) {
  if (aliquota == "II" || aliquota == "FF" || aliquota == "NN") return 0;
  return engine::textToFloat(aliquota);
}

// Writes one stock row for the item that TBrCupomDetalhe stands on. The source fields were looked
// up once in the constructor and are read here again for each item, so the caller only has to move
// the cursor between calls.
void StockLine::post(const std::string& billingKey) {
  estoque_.append();
  // A cancelled item still gets its stock row; it is only marked "T". Anything other than "S"
  // counts as not cancelled.
  estoque_.fieldByName("Cancelado").setString(cancelado_.asString() == "S" ? "T" : "F");

  produtos_.close();
  produtos_.open();
  // The product is looked up by the item's code, and the ST, cost, commission, group and IPI
  // values below are read from this filtered cursor, so they must come after it.
  produtos_.setFilter("Produto = " + engine::quoted(codProduto_.asString()));
  produtos_.setFiltered(true);

  estoque_.fieldByName("ST").setString(produtoST_.asString());
  estoque_.fieldByName("Custo").setFloat(produtoCusto_.asFloat());
  estoque_.fieldByName("ICMS").setFloat(icmsRate(aliquota_.asString()));
  estoque_.fieldByName("ComissVendedor").setFloat(produtoComissao_.asFloat());
  estoque_.fieldByName("Grupo").setString(produtoGrupo_.asString());
  estoque_.fieldByName("IPI").setFloat(produtoIPI_.isNull() ? 0 : produtoIPI_.asFloat());

  estoque_.fieldByName("Chave1").setString(billingKey);
  estoque_.fieldByName("Produto").setString(codProduto_.asString());
  estoque_.fieldByName("PCadastro").setFloat(valorUnitario_.asFloat());
  // Goods sold leave the stock, so the quantity changes sign: an item with QTDE 2 is stored as -2.
  estoque_.fieldByName("Quantidade").setFloat(qtde_.asFloat() * -1);
  estoque_.fieldByName("Documento").setString(nCupom_.asString());
  estoque_.fieldByName("Data").setDateTime(dataMovimento_.asDateTime());
  estoque_.fieldByName("Preco").setFloat(valorUnitario_.asFloat());
  estoque_.fieldByName("SerialECF").setString(serial_.asString());
  estoque_.fieldByName("Tipo").setString("Saída");
  estoque_.fieldByName("Faturado").setString("1");
  estoque_.fieldByName("ER").setString("T");
  estoque_.fieldByName("Historico").setString("PDV");
  estoque_.fieldByName("Descricao").setString(descProduto_.asString());
  estoque_.post();
}

// ---- PaymentPosting ----

PaymentPosting::PaymentPosting(tables::DeclaredTables& tables) : t_(tables) {}

// Must run after BillingEntry::post() and before the coupon's first payment, since post() below
// updates whatever row this cursor stands on.
void PaymentPosting::findBillingRow(const engine::Value& billingRow) {
  t_.TFaturamento2.close();
  t_.TFaturamento2.openAtBookmark(billingRow);
}

// Adds the current payment to the coupon's billing row. Cash only raises Dinheiro; any other
// payment raises Cartao and also gets a receivable. Two cash payments of 10 and 5.50 leave
// Dinheiro at 15.50 and no receivable.
void PaymentPosting::post() {
  engine::Table& pagamento = t_.TBrCupomPagamento;
  engine::Table& faturamento = t_.TFaturamento2;
  engine::Table& clientes = t_.TClientes;
  engine::Table& car = t_.TCAR;

  // Without a billing row there is no total to add to and no key for a receivable, so nothing is
  // written.
  if (!faturamento.hasCurrentRecord()) return;
  // Re-reads the row: each payment adds to the total the previous one stored.
  faturamento.edit();

  const double valor = pagamento.fieldByName("VALOR").asFloat();
  if (pagamento.fieldByName("DESCRICAO").asString() == "Dinheiro") {
    engine::Field& dinheiro = faturamento.fieldByName("Dinheiro");
    dinheiro.setFloat(dinheiro.asFloat() + valor);
  } else {
    // The customer is needed only for the name that goes into the receivable's Historico, so cash
    // payments skip this look-up.
    clientes.close();
    clientes.setFilter("Cliente = " + engine::quoted(pagamento.fieldByName("ID_CLIENTE").asString()));
    clientes.setFiltered(true);
    clientes.open();

    car.close();
    car.open();
    car.append();
    // Key and dates come from the billing row, which ties the receivable to it; issue and due date
    // are the same day. Customer, document and type come from the payment, and the three value
    // columns all start at its full amount.
    car.fieldByName("Chave").setString(faturamento.fieldByName("Chave").asString());
    car.fieldByName("Cliente").setString(pagamento.fieldByName("ID_CLIENTE").asString());
    car.fieldByName("Emissao").setDateTime(faturamento.fieldByName("Data").asDateTime());
    car.fieldByName("Vencimento").setDateTime(faturamento.fieldByName("Data").asDateTime());
    car.fieldByName("Documento").setString(pagamento.fieldByName("N_CUPOM").asString());
    car.fieldByName("Valor").setFloat(valor);
    car.fieldByName("Valor2").setFloat(valor);
    car.fieldByName("VLOriginal").setFloat(valor);
    car.fieldByName("Historico").setString(clientes.fieldByName("Nome").asString());
    car.fieldByName("Responsavel").setString("PDV");
    car.fieldByName("Tipo").setString(pagamento.fieldByName("COD_RETAGUARDA").asString());
    car.fieldByName("Cancelado").setString(pagamento.fieldByName("CANCELADO").asString() == "S" ? "T" : "F");
    car.fieldByName("Criador").setString("P");
    car.fieldByName("Origem").setString("1");
    car.fieldByName("Estado").setString("1");
    car.fieldByName("Portador").setString("01");
    car.fieldByName("PP").setString("T");

    engine::Field& cartao = faturamento.fieldByName("Cartao");
    cartao.setFloat(cartao.asFloat() + valor);
    car.post();
  }
  // Closes the edit begun above for both kinds of payment; the receivable, if there is one, is
  // already posted by now.
  faturamento.post();
}

// ---- BilledCoupons ----

BilledCoupons::BilledCoupons(engine::Database& database) : database_(database) {}

// Rebuilds the set from the table, so pairs put in by add() survive only if their rows are stored.
// That holds because postCoupon() reloads only when it has just opened a new transaction, after
// the earlier coupons were committed.
void BilledCoupons::load() {
  // Read the counter first: a commit that lands during the read makes the
  // next reloadIfChanged() read again.
  loadedAt_ = database_.changeCounter();
  keys_.clear();
  engine::Query query(database_, "Billing look-up");
  query.addSql("Select Pedido,SerialECF,Chave from faturamento where Chave is not null");
  query.open();
  engine::Field& pedido = query.fieldByName("Pedido");
  engine::Field& serial = query.fieldByName("SerialECF");
  for (; !query.eof(); query.next()) add(pedido.asString(), serial.asString());
  query.close();
}

void BilledCoupons::reloadIfChanged() {
  if (loadedAt_ && database_.changeCounter() != loadedAt_) load();
}

// Asks the database about a single coupon, for when the set is not known to be current. The query
// is prepared on the first call and reused with new parameters, and a coupon found billed joins
// the set.
bool BilledCoupons::billedNow(const std::string& pedido, const std::string& serial) {
  if (!oneCoupon_) {
    oneCoupon_ = std::make_unique<engine::Query>(database_, "Billing look-up");
    oneCoupon_->addSql("Select Chave from faturamento where Pedido = :pedido");
    oneCoupon_->addSql("and SerialECF = :serial and Chave is not null");
    oneCoupon_->prepare();
  }
  oneCoupon_->setParam("pedido", pedido);
  // Cut to the same width as in keyOf(), so this query and the set agree on what counts as the
  // same serial.
  oneCoupon_->setParam("serial", engine::utf8Left(serial, kSerialWidth));
  oneCoupon_->open();
  const bool billed = !oneCoupon_->eof();
  oneCoupon_->close();
  if (billed) add(pedido, serial);
  return billed;
}

bool BilledCoupons::contains(const std::string& pedido, const std::string& serial) const {
  return keys_.count(keyOf(pedido, serial)) != 0;
}

void BilledCoupons::add(const std::string& pedido, const std::string& serial) {
  keys_.insert(keyOf(pedido, serial));
}

// The separator keeps different pairs apart: without it, coupon "1" of serial "2A" and coupon "12"
// of serial "A" would both become "12A". The serial is cut so that a full one and one already
// shortened to that width give the same key.
std::string BilledCoupons::keyOf(const std::string& pedido, const std::string& serial) {
  std::string key = pedido;
  key += '\x1f';
  key += engine::utf8Left(serial, kSerialWidth);
  return key;
}

// ---- PostingBatch ----

namespace {
// One name is enough, because each coupon's savepoint is released before the next one is set.
const char* const kCouponSavepoint = "coupon";
}

PostingBatch::PostingBatch(engine::Database& database) : database_(database) {}

// A transaction still open here is undone, not stored. The walk commits on its normal path and on
// its failure path before the batch goes away.
PostingBatch::~PostingBatch() {
  if (!open_) return;
  try {
    database_.rollback();
  } catch (...) {
    // Destructors must not throw; the database drops the transaction with
    // the connection in any case.
  }
}

// Returns true only when it started a new transaction, which tells the caller that its view of the
// billed coupons may be out of date. A lock conflict is retried from a fresh transaction up to
// kLockAttempts times; any other error is passed on at once.
bool PostingBatch::begin(const std::function<void()>& lockNumbering) {
  if (open_) return false;
  for (int attempt = 1;; ++attempt) {
    try {
      database_.startTransaction();
      // Set between the two calls on purpose: if the start fails, rollback() has nothing to undo,
      // and if the lock fails, it does.
      open_ = true;
      lockNumbering();
      break;
    } catch (const engine::Error& e) {
      rollback();
      if (!e.lockConflict()) throw;
      if (attempt == kLockAttempts)
        throw engine::Error(
            "Numeracao",
            "the numbering row is locked by another program (gave up after " +
                std::to_string(kLockAttempts) +
                " tries); let the other program finish and run again. " + e.what());
    } catch (...) {
      rollback();
      throw;
    }
  }
  // Count and clock start only after the lock is held, so time spent on failed tries does not
  // shorten the batch.
  coupons_ = 0;
  started_ = std::chrono::steady_clock::now();
  return true;
}

void PostingBatch::beginCoupon() { database_.savepoint(kCouponSavepoint); }

void PostingBatch::keepCoupon() {
  database_.releaseSavepoint(kCouponSavepoint);
  ++coupons_;
}

// Rolling back to a savepoint undoes its changes but leaves the savepoint itself in place, hence
// the release afterwards. The coupons kept earlier in the transaction are untouched.
void PostingBatch::dropCoupon() {
  database_.rollbackToSavepoint(kCouponSavepoint);
  database_.releaseSavepoint(kCouponSavepoint);
}

void PostingBatch::commitIfDue() {
  // Whichever limit is reached first ends the batch. Skipped coupons do not raise the count, but
  // the time limit still applies while they pass.
  if (open_ && (coupons_ >= kMaxCoupons ||
                std::chrono::steady_clock::now() - started_ >= kMaxDuration))
    commit();
}

void PostingBatch::commit() {
  if (!open_) return;
  // Cleared before the database call, so if the commit throws, neither the walk's catch block nor
  // the destructor tries to end the transaction a second time.
  open_ = false;
  database_.commit();
}

void PostingBatch::rollback() {
  if (!open_) return;
  open_ = false;
  database_.rollback();
}

// ---- AdjustmentRun ----

namespace {

// The most characters of a coupon number that Faturamento.Pedido stores.
constexpr std::size_t kPedidoWidth = 6;

// Both parts are needed: two printers can issue the same coupon number, and only number and serial
// together pick one coupon's rows.
std::string couponFilter(const std::string& number, const std::string& serial) {
  return "N_CUPOM = " + engine::quoted(number) +
         " and SERIAL_IMPRESSORA = " + engine::quoted(serial);
}

// Filters a cursor to the current coupon's rows and opens it.
void openForCoupon(engine::Table& table, const std::string& filter) {
  table.close();
  table.setFiltered(false);
  table.setFilter(filter);
  table.setFiltered(true);
  table.open();
}

}  // namespace

// The helpers share the walk's own tables, which is how they see the current coupon and item
// without being handed them.
AdjustmentRun::AdjustmentRun(engine::Database& database,
                             tables::DeclaredTables& tables, adjustment::ProgressView& view)
    : database_(database),
      t_(tables),
      view_(view),
      billing_(tables),
      stockLine_(tables),
      payment_(tables) {}

// Runs the whole adjustment. An error is first turned into text, then the window and cursors are
// put back, and only then is it thrown on, so the caller never sees a half-busy view. The success
// message appears only when nothing failed.
void AdjustmentRun::postUnbilledCoupons() {
  std::string failure;
  bool failed = false;
  try {
    view_.setWaitCursor(true);
    view_.IniciarProcessamento();
    walk();
  } catch (const std::exception& e) {
    // The number is read before the clean-up closes the header cursor; it is
    // empty when that cursor never opened.
    failure = std::string(kFailurePrefix) + e.what() + " | N_Cupom = " +
              t_.TBrCupomMestre.fieldByName("N_CUPOM").asString();
    failed = true;
  }
  cleanUp();
  if (failed) throw std::runtime_error(failure);
  view_.showMessage(kSuccessMessage);
}

void AdjustmentRun::walk() {
  t_.TBrCupomDetalhe.open();
  t_.TBrCupomMestre.open();
  t_.TEstoque.open();
  t_.TFaturamento.open();

  // Counts every header, billed or not, as skipped coupons move the progress too. With three
  // headers the position shows 1, 2 and 3 and ends at 4.
  view_.TotalRegistros = t_.TBrCupomMestre.recordCount();
  view_.ConfigurarProgresso(view_.TotalRegistros);
  view_.PosicaoAtual = 1;

  // Coupons billed before the run started are known from here on.
  BilledCoupons billed(database_);
  billed.load();
  PostingBatch batch(database_);

  engine::Table& mestre = t_.TBrCupomMestre;
  engine::Field& nCupom = mestre.fieldByName("N_CUPOM");
  try {
    for (mestre.first(); !mestre.eof(); mestre.next()) {
      view_.MostrarRegistroAtual();
      view_.setButtonCaption(" Cupom = " + nCupom.asString());
      view_.processMessages();

      postCoupon(billed, batch);

      view_.PosicaoAtual += 1;
      view_.stepProgress();
      // Also between skipped coupons: the write lock is not kept for long.
      batch.commitIfDue();
    }
  } catch (...) {
    // The coupons completed before the failure stay.
    batch.commit();
    // postCoupon() has already undone the failing coupon, so the commit above stores whole coupons
    // only. The header cursor still stands on the failing one, which lets postUnbilledCoupons()
    // name it.
    throw;
  }
  // Stores the last coupons, which may not have reached either limit of commitIfDue().
  batch.commit();
}

void AdjustmentRun::postCoupon(BilledCoupons& billed, PostingBatch& batch) {
  engine::Table& mestre = t_.TBrCupomMestre;
  const std::string number = mestre.fieldByName("N_CUPOM").asString();
  const std::string serial = mestre.fieldByName("SERIAL_IMPRESSORA").asString();

  // Pedido keeps six characters: a longer number would be stored cut, match
  // another coupon's entry, or never be recognised as billed.
  if (engine::utf8Length(number) > kPedidoWidth)
    throw engine::Error("coupon number " + number + " has more than " +
                        std::to_string(kPedidoWidth) +
                        " characters and cannot be stored in Faturamento.Pedido; "
                        "this coupon cannot be billed");

  // This first check needs no transaction, so a run over coupons that are all billed never takes
  // the write lock.
  if (billed.contains(number, serial)) return;

  // Lock, then check again: another program may have billed the coupon
  // since the set was read.
  if (batch.begin([this] { billing_.lockNumbering(); })) billed.reloadIfChanged();
  if (billed.contains(number, serial)) return;
  if (!billed.current() && billed.billedNow(number, serial)) return;

  batch.beginCoupon();
  try {
    postCouponRows(number, serial);
  } catch (...) {
    // Pending edits are cancelled before the savepoint is undone, so no cursor still holds an open
    // row when the rows of this coupon disappear.
    discardPendingRows();
    batch.dropCoupon();
    throw;
  }
  batch.keepCoupon();
  // Added only once the rows are kept; a dropped coupon must not look billed.
  billed.add(number, serial);
}

// The billing row comes first because the stock lines carry its key and the payments add to its
// totals. A coupon without payments stops early and keeps its zero totals.
void AdjustmentRun::postCouponRows(const std::string& number, const std::string& serial) {
  const std::string billingKey = billing_.post();

  engine::Table& itens = t_.TBrCupomDetalhe;
  openForCoupon(itens, couponFilter(number, serial));
  for (; !itens.eof(); itens.next()) stockLine_.post(billingKey);

  engine::Table& pagamentos = t_.TBrCupomPagamento;
  openForCoupon(pagamentos, couponFilter(number, serial));
  pagamentos.first();
  if (pagamentos.eof()) return;
  payment_.findBillingRow(billing_.billingRow());
  for (; !pagamentos.eof(); pagamentos.next()) payment_.post();
}

// A failed coupon leaves no row half-built on any cursor: nothing of it can
// be stored later as part of another coupon.
void AdjustmentRun::discardPendingRows() {
  // Covers the cursors that write rows. Only one in the middle of an edit or insert is cancelled;
  // the others have nothing pending.
  for (engine::Table* table : {&t_.TNumeracao, &t_.TFaturamento, &t_.TFaturamento2,
                               &t_.TEstoque, &t_.TCAR}) {
    if (table->state() == engine::DataSetState::Edit ||
        table->state() == engine::DataSetState::Insert)
      table->cancel();
  }
  // The numbering row this cursor stands on may have been the coupon's own
  // first row, now undone: it finds its row again when it next opens.
  t_.TNumeracao.close();
}

// Runs after success and failure alike. The numbering, billing, customer and receivable cursors
// are not closed here.
void AdjustmentRun::cleanUp() {
  view_.setButtonCaption(kIdleCaption);
  view_.processMessages();
  t_.TBrCupomDetalhe.close();
  t_.TBrCupomMestre.close();
  t_.TBrCupomPagamento.close();
  t_.TEstoque.close();
  t_.TProdutos.close();
  view_.FinalizarProcessamento();
  view_.setWaitCursor(false);
}

}  // namespace reference
