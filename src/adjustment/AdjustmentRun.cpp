#include "adjustment/AdjustmentRun.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "adjustment/BatchWriter.h"
#include "adjustment/BilledCoupons.h"
#include "adjustment/CouponReader.h"
#include "adjustment/LockWatch.h"
#include "adjustment/Reconnection.h"
#include "adjustment/RunOptions.h"
#include "engine/Error.h"
#include "engine/Translate.h"

namespace adjustment {

AdjustmentRun::AdjustmentRun(engine::Database& database,
                             tables::DeclaredTables& tables, ProgressView& view,
                             RunOptions options)
    : database_(database), t_(tables), view_(view), options_(std::move(options)) {}

void AdjustmentRun::postUnbilledCoupons() {
  std::string failure;
  bool failed = false;
  current_.clear();
  details_.clear();
  summary_ = RunSummary{};
  lastWalked_ = 0;
  lastAccounted_.clear();
  headersCounted_ = restCounted_ = false;
  report_.reset();
  try {
    view_.setWaitCursor(true);
    view_.IniciarProcessamento();
    walk();
  } catch (const std::exception& e) {
    // Whatever the failure left unread is not reached.
    countRest();
    // Between batches, the header the cursor stands on; empty when that
    // cursor never opened, or cannot say.
    if (current_.empty()) {
      try {
        current_ = t_.TBrCupomMestre.fieldByName("N_CUPOM").asString();
      } catch (const std::exception&) {
      }
    }
    // The system's own text, the same in every language: other programs
    // and people match it.
    failure = std::string(kFailurePrefix) + e.what() + " | N_Cupom = " + current_;
    failed = true;
  }
  reconnection_ = nullptr;  // the walk's
  // The report holds what was committed, whatever happens next.
  report_.reset();
  const std::string cleanUpFailure = cleanUp();
  if (failed) {
    // The cause stays first; what the clean-up met follows it.
    if (!cleanUpFailure.empty())
      failure = engine::format(_("{1}. The clean-up failed too: {2}"), {failure, cleanUpFailure});
    throw RunError(failure, details_);
  }
  if (!cleanUpFailure.empty()) throw std::runtime_error(cleanUpFailure);
  view_.showMessage(kSuccessMessage);
}

void AdjustmentRun::walk() {
  LockWatch watch(database_, options_.stopRequested,
                  [this](const std::string& text) { view_.showWaiting(text); });
  Reconnection reconnection(database_, &watch,
                            {&t_.TBrCupomMestre, &t_.TBrCupomDetalhe, &t_.TBrCupomPagamento,
                             &t_.TFaturamento, &t_.TFaturamento2, &t_.TNumeracao, &t_.TEstoque,
                             &t_.TProdutos, &t_.TCAR, &t_.TClientes},
                            [this] { checkLastPostedKept(); });
  reconnection_ = &reconnection;
  lastPosted_.reset();
  // The start, again from its beginning should the connection be lost
  // (a failover under way when the run starts).
  if (!ridingThrough([this] {
        t_.TBrCupomDetalhe.open();
        t_.TBrCupomMestre.open();
        t_.TEstoque.open();
        t_.TFaturamento.open();
        view_.TotalRegistros = t_.TBrCupomMestre.recordCount();
      }))
    return;
  headersCounted_ = true;
  view_.ConfigurarProgresso(view_.TotalRegistros);
  view_.PosicaoAtual = 1;

  // Coupons billed before the run started are known from here on.
  if (!options_.reportPath.empty()) report_ = std::make_unique<CouponReport>(options_.reportPath);
  BilledCoupons billed(database_);
  if (!ridingThrough([&billed] { billed.load(); })) {
    countRest();
    return;
  }
  CouponReader reader(t_, billed, options_);
  BatchWriter writer(database_, t_, billed, options_, &watch, &reconnection);
  CouponBatch batch;
  for (;;) {
    if (!read(reader, batch)) {
      // A stop ended the wait to connect again: the batch being read is
      // not walked.
      batch.clear();
      stop(reader, batch);
      break;
    }
    reconnection.progress();
    if (batch.empty()) break;
    // Also before the first batch: a stop asked for while the run started
    // up writes nothing.
    if (stopRequested()) {
      stop(reader, batch);
      break;
    }
    reported_ = 0;
    // A batch's lines reach the report as soon as its coupons are
    // committed, before anything else is done.
    const BatchWriter::Outcome outcome = writer.write(batch, [this, &batch](std::size_t end) {
      committed(batch, end);
      report(batch, end);
    });
    if (outcome.kind == BatchWriter::Outcome::Kind::Stopped) {
      // The stop ended the wait for the numbering row's lock: nothing of the
      // range being written was stored.
      if (!stopRequested()) throw std::runtime_error(outcome.failure);
      stop(reader, batch);
      break;
    }
    showProgress(batch, outcome.failedAt);
    account(batch);
    if (outcome.kind != BatchWriter::Outcome::Kind::Done) {
      details_ = outcome.details.empty()
                     ? engine::format(_("Row: {1}"),
                                      {where(batch[std::min(outcome.failedAt, batch.size() - 1)])})
                     : outcome.details;
      accountRest(reader);
      throw std::runtime_error(outcome.failure);
    }
    current_.clear();
    if (stopRequested()) {
      stop(reader, {});
      break;
    }
  }
}

bool AdjustmentRun::ridingThrough(const std::function<void()>& step) {
  for (;;) {
    std::string lost;
    try {
      step();
      return true;
    } catch (const engine::Error& e) {
      if (!e.connectionLost()) throw;
      lost = e.what();
    }
    if (!reconnection_->reconnect(lost)) return false;
  }
}

void AdjustmentRun::committed(const CouponBatch& batch, std::size_t end) {
  for (std::size_t i = end; i-- > 0;) {
    if (batch[i].stage != CouponStage::Written) continue;
    lastPosted_ = PostedCoupon{batch[i].billingKey, BilledCoupons::lookupKey(batch[i].coupon)};
    return;
  }
}

void AdjustmentRun::checkLastPostedKept() {
  if (!lastPosted_) return;
  const auto stored = BilledCoupons::couponsByBillingKey(database_, {lastPosted_->billingKey});
  const auto found = stored.find(lastPosted_->billingKey);
  if (found != stored.end() && found->second == lastPosted_->coupon) return;
  // A server replays commits in their order: holding the last, it holds
  // every one before it. Without it, posting on would give its key again.
  throw engine::Error(engine::format(
      _("connected again after the connection was lost, the database does not hold the coupons "
        "this run committed last (billing key {1}): the server now answering took over from one "
        "whose last commits had not reached it, so some coupons this run reported posted are not "
        "stored. Run the program again: it posts what is missing. Synchronous replication keeps "
        "this from happening (see the documentation on primary and standby servers)"),
      {lastPosted_->billingKey}));
}

bool AdjustmentRun::read(CouponReader& reader, CouponBatch& batch) {
  try {
    return ridingThrough([&reader, &batch] { reader.nextBatch(batch); });
  } catch (const std::exception&) {
    // The coupon a read failure names is the first of the batch being read:
    // the cursor, on a connection that broke, may no longer say which.
    if (!batch.empty()) {
      current_ = batch.front().coupon.number;
      details_ = engine::format(_("Row: {1}"), {where(batch.front())});
    } else if (!lastAccounted_.empty()) {
      details_ = engine::format(_("Row: the header after {1}"), {lastAccounted_});
    }
    reported_ = 0;
    account(batch);
    throw;
  }
}

void AdjustmentRun::report(const CouponBatch& batch, std::size_t end) {
  if (!report_ || end <= reported_) return;
  report_->write(batch, reported_, end);
  reported_ = end;
}

bool AdjustmentRun::stopRequested() const {
  return options_.stopRequested && options_.stopRequested->load();
}

void AdjustmentRun::stop(CouponReader& reader, const CouponBatch& unwritten) {
  account(unwritten);
  accountRest(reader);
}

void AdjustmentRun::account(const CouponBatch& batch) {
  for (const CouponRecord& record : batch) {
    switch (record.stage) {
      case CouponStage::Written:
        ++summary_.posted;
        if (options_.keepPostedKeys) summary_.postedKeys.push_back(record.billingKey);
        break;
      case CouponStage::WouldPost: ++summary_.wouldPost; break;
      case CouponStage::AlreadyBilled: ++summary_.alreadyBilled; break;
      case CouponStage::Unknown: ++summary_.unknown; break;
      case CouponStage::Failed:
        ++summary_.failed;
        if (options_.keepGoing)
          summary_.failures.emplace_back(
              engine::format(_("coupon {1} (printer serial {2}) failed: {3}"),
                             {record.coupon.number, record.coupon.serial, record.failure}),
              record.details);
        break;
      // The run did not get to these.
      case CouponStage::Walked:
      case CouponStage::Billed:
      case CouponStage::Planned:
      case CouponStage::Unplannable:
      case CouponStage::Unbillable:
      case CouponStage::NotReached: ++summary_.notReached; break;
    }
  }
  if (!batch.empty()) {
    lastWalked_ = batch.back().header.position;
    lastAccounted_ = where(batch.back());
  }
  report(batch, batch.size());
  reported_ = 0;
}

void AdjustmentRun::accountRest(CouponReader& reader) {
  if (report_) {
    try {
      CouponBatch rest;
      for (;;) {
        reader.nextBatch(rest, false);
        if (rest.empty()) {
          restCounted_ = true;  // every one of them listed
          return;
        }
        account(rest);
      }
    } catch (const std::exception&) {
      // Headers that can no longer be read (the connection is gone) are
      // counted below, though the report cannot list them.
    }
  }
  countRest();
}

void AdjustmentRun::countRest() {
  // Counted from the count made at the start.
  if (restCounted_ || !headersCounted_) return;
  restCounted_ = true;
  summary_.notReached += std::max(0, view_.TotalRegistros - lastWalked_);
}

std::string AdjustmentRun::where(const CouponRecord& record) {
  // The position is the header's place in the table, a name rather than a
  // figure: written without separators in every locale.
  return engine::format(_("header {1} (coupon {2}, printer serial {3})"),
                        {std::to_string(record.header.position), record.coupon.number,
                         record.coupon.serial});
}

void AdjustmentRun::showProgress(const CouponBatch& batch, std::size_t stop) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    current_ = batch[i].coupon.number;
    view_.PosicaoAtual = batch[i].header.position;
    view_.MostrarRegistroAtual();
    view_.setButtonCaption(" Cupom = " + current_);
    view_.processMessages();
    if (i == stop) return;
    view_.PosicaoAtual += 1;
    view_.stepProgress();
  }
}

std::string AdjustmentRun::cleanUp() {
  // Every step runs, whatever an earlier one met, so that the window always
  // comes back usable; the first failure is reported.
  std::string failure;
  auto step = [&failure](const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      if (failure.empty()) failure = e.what();
    }
  };
  step([this] { view_.setButtonCaption(kIdleCaption); });
  step([this] { view_.processMessages(); });
  step([this] { t_.TBrCupomDetalhe.close(); });
  step([this] { t_.TBrCupomMestre.close(); });
  step([this] { t_.TBrCupomPagamento.close(); });
  step([this] { t_.TEstoque.close(); });
  step([this] { t_.TProdutos.close(); });
  step([this] { view_.FinalizarProcessamento(); });
  step([this] { view_.setWaitCursor(false); });
  return failure;
}

}  // namespace adjustment
