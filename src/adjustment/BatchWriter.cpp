#include "adjustment/BatchWriter.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "adjustment/StagedPostings.h"
#include "engine/Error.h"
#include "engine/Translate.h"

namespace adjustment {

namespace {

using Outcome = BatchWriter::Outcome;

Outcome couponFailed(std::size_t at, std::string failure, std::string details) {
  return Outcome{Outcome::Kind::CouponFailed, at, std::move(failure), std::move(details)};
}

}  // namespace

BatchWriter::BatchWriter(engine::Database& database, tables::DeclaredTables& tables,
                         BilledCoupons& billed, const RunOptions& options, LockWatch* watch,
                         Reconnection* reconnection)
    : database_(database), t_(tables), billed_(billed), options_(options), watch_(watch),
      reconnection_(reconnection) {}

std::optional<BatchWriter::Fault> BatchWriter::attempt(const std::function<void()>& step) {
  try {
    step();
    return std::nullopt;
  } catch (const engine::Error& e) {
    return Fault{e.what(), e.connectionLost(), e.cancelled()};
  } catch (const std::exception& e) {
    return Fault{e.what()};
  }
}

Outcome BatchWriter::write(CouponBatch& batch, const Committed& committed) {
  for (std::size_t first = 0; first < batch.size();) {
    Outcome outcome = writeOrFindRefused(batch, first, committed);
    if (outcome.connectionLost && reconnection_) {
      if (const auto from = rideThrough(batch, outcome)) {
        first = *from;
        continue;
      }
    }
    if (outcome.kind != Outcome::Kind::CouponFailed) return outcome;
    CouponRecord& failed = batch[outcome.failedAt];
    failed.stage = CouponStage::Failed;
    failed.failure = outcome.failure;
    failed.details = outcome.details;
    if (!options_.keepGoing) return outcome;
    first = outcome.failedAt + 1;
  }
  return Outcome{};
}

Outcome BatchWriter::writeOrFindRefused(CouponBatch& batch, std::size_t first,
                                        const Committed& committed) {
  const RangeEnd whole = writeRange(batch, first, batch.size(), committed);
  if (!whole.refusal) return whole.outcome;
  // Which coupon was refused, and why, is found by writing them again one
  // at a time; those before it are committed on the way.
  for (std::size_t i = first; i < batch.size(); ++i) {
    RangeEnd one = writeRange(batch, i, i + 1, committed);
    if (one.refusal) return couponFailed(i, *one.refusal, "");
    // What ended the run may be a consequence of the first refusal (a
    // connection that broke without saying so): that one comes first.
    if (one.outcome.kind == Outcome::Kind::RunEnds)
      one.outcome.failure = engine::format(_("{1}. Written again one coupon at a time: {2}"),
                                           {*whole.refusal, one.outcome.failure});
    if (one.outcome.kind != Outcome::Kind::Done) return one.outcome;
  }
  return Outcome{};
}

BatchWriter::RangeEnd BatchWriter::writeRange(CouponBatch& batch, std::size_t first,
                                              std::size_t last, const Committed& committed) {
  Range range = chooseCandidates(batch, first, last);
  if (range.candidates.empty()) return RangeEnd{range.ending, std::nullopt};

  // What fails before the coupons' own rows are written (the lock, the
  // look-ups, the numbering row) fails for every coupon alike: it ends the
  // run.
  PostingBatch transaction(database_, watch_);
  if (auto fault = checkBilled(transaction, batch, range))
    return endRun(batch, transaction, range, *fault, range.candidates.front());
  reserveKeys(batch, range);
  if (!range.keyed.empty()) {
    if (auto fault = checkKeysInUse(range))
      return endRun(batch, transaction, range, *fault, range.keyed.front().index);
  }
  if (range.keyed.empty()) {
    const std::string failure = undo(transaction, range.ending.failure);
    if (range.ending.kind == Outcome::Kind::CouponFailed) range.ending.failure = failure;
    settle(batch, range, std::nullopt);
    return RangeEnd{range.ending, std::nullopt};
  }
  if (options_.dryRun) {
    plannedKey_ = range.keyed.back().billingKey;
    settle(batch, range, CouponStage::WouldPost);
    return RangeEnd{range.ending, std::nullopt};
  }

  StagedPostings rows(t_);
  for (const Given& g : range.keyed) rows.add(*batch[g.index].plan, g.billingKey);
  if (auto fault = moveNumbering(range))
    return endRun(batch, transaction, range, *fault, range.keyed.front().index);
  if (auto fault = attempt([&rows] { rows.write(); })) {
    if (fault->endsTheRun())
      return endRun(batch, transaction, range, *fault, range.keyed.front().index);
    return refused(transaction, *fault);
  }
  std::optional<Fault> fault;
  {
    // A commit waits for the server's standbys where it must: a wait that
    // shows, and that a stop ends.
    LockWatch::Wait wait(watch_);
    wait.waitingFor(N_("waiting for the database to confirm the commit (a server waits for its "
                       "synchronous standbys): {1} s"));
    fault = attempt([&transaction] { transaction.commit(); });
  }
  if (fault) {
    if (fault->connectionLost) return lostCommit(batch, transaction, range, *fault);
    // A cancel meant for the wait may reach the server late.
    if (fault->endsTheRun())
      return endRun(batch, transaction, range, *fault, range.keyed.front().index);
    return refused(transaction, *fault);
  }
  settle(batch, range, CouponStage::Written);
  if (committed) committed(range.keyed.back().index + 1);
  return RangeEnd{range.ending, std::nullopt};
}

BatchWriter::Range BatchWriter::chooseCandidates(CouponBatch& batch, std::size_t first,
                                                 std::size_t last) {
  Range range;
  for (std::size_t i = first; i < last; ++i) {
    CouponRecord& record = batch[i];
    if (record.stopsWalk()) {
      range.ending = couponFailed(i, record.failure, record.details);
      break;
    }
    if (record.toPost())
      range.candidates.push_back(i);
    else if (record.stage == CouponStage::Billed)
      record.stage = CouponStage::AlreadyBilled;  // its key found by the reader
  }
  return range;
}

std::optional<BatchWriter::Fault> BatchWriter::checkBilled(PostingBatch& transaction,
                                                           const CouponBatch& batch,
                                                           Range& range) {
  return attempt([&] {
    engine::Table& numeracao = t_.TNumeracao;
    const engine::Field& chave = numeracao.fieldByName("Chave");
    if (options_.dryRun) {
      if (!plannedKey_) {
        numeracao.open();
        plannedKey_ = chave.isNull() ? std::nullopt : std::optional<std::string>(chave.asString());
      }
      range.numberingKey = *plannedKey_;
      return;
    }
    transaction.begin([&numeracao] { lockNumbering(numeracao); });
    std::vector<CouponId> coupons;
    for (std::size_t i : range.candidates) coupons.push_back(batch[i].coupon);
    range.billedNow = billed_.billedNow(t_.TFaturamento, coupons);
    // Keys in the walk's order, from the key the numbering row holds now.
    if (!chave.isNull()) range.numberingKey = chave.asString();
  });
}

void BatchWriter::reserveKeys(const CouponBatch& batch, Range& range) {
  // A coupon met twice in the range is posted once: the second is billed by
  // then.
  std::unordered_map<BilledCoupons::LookupKey, BilledCoupons::BillingKey> keyedHere;
  for (std::size_t i : range.candidates) {
    const CouponRecord& record = batch[i];
    const BilledCoupons::LookupKey coupon = BilledCoupons::lookupKey(record.coupon);
    const auto billed = range.billedNow.find(coupon);
    const auto here = keyedHere.find(coupon);
    if (billed != range.billedNow.end() || here != keyedHere.end()) {
      range.passed.push_back({i, billed != range.billedNow.end() ? billed->second : here->second});
      continue;
    }
    std::string key;
    const std::optional<std::string> last =
        range.keyed.empty() ? range.numberingKey
                            : std::optional<std::string>(range.keyed.back().billingKey);
    if (auto fault = attempt([&key, &last] { key = nextKey(last); })) {
      range.ending = couponFailed(i, fault->message, "");
      break;
    }
    if (record.stage == CouponStage::Unplannable) {
      range.ending = couponFailed(i, record.failure, record.details);
      break;
    }
    keyedHere.emplace(coupon, key);
    range.keyed.push_back({i, std::move(key)});
  }
}

std::optional<BatchWriter::Fault> BatchWriter::checkKeysInUse(Range& range) {
  return attempt([&] {
    std::vector<BilledCoupons::BillingKey> keys;
    for (const Given& g : range.keyed) keys.push_back(g.billingKey);
    const std::unordered_set<BilledCoupons::BillingKey> inUse = billed_.billingKeysInUse(keys);
    const auto clash =
        std::find_if(range.keyed.begin(), range.keyed.end(),
                     [&inUse](const Given& g) { return inUse.count(g.billingKey) != 0; });
    if (clash == range.keyed.end()) return;
    const std::string highest = billed_.highestBillingKey();
    range.ending = couponFailed(
        clash->index,
        engine::format(_("Numeracao gives the key {1} next, but Faturamento already holds it "
                         "(the highest key in use is {2}); set Chave of the numbering row in "
                         "Numeracao to {2} and run again"),
                       {clash->billingKey, highest}),
        engine::format(_("Table Numeracao, column Chave\nValue read: {1}\nHint: the numbering "
                         "row is behind the billing table; no key was given twice"),
                       {range.numberingKey ? "'" + *range.numberingKey + "'" : "null"}));
    range.keyed.erase(clash, range.keyed.end());
  });
}

std::optional<BatchWriter::Fault> BatchWriter::moveNumbering(const Range& range) {
  // The numbering row is every coupon's: refused for one, refused for all.
  return attempt([&] {
    engine::Table& numeracao = t_.TNumeracao;
    if (numeracao.hasCurrentRecord())
      numeracao.edit();
    else
      numeracao.append();
    numeracao.fieldByName("Chave").setString(range.keyed.back().billingKey);
    numeracao.post();
  });
}

void BatchWriter::settle(CouponBatch& batch, const Range& range,
                         std::optional<CouponStage> keyed) {
  for (const Given& g : range.passed) {
    batch[g.index].stage = CouponStage::AlreadyBilled;
    batch[g.index].billingKey = g.billingKey;
  }
  if (!keyed) return;
  for (const Given& g : range.keyed) {
    CouponRecord& record = batch[g.index];
    record.stage = *keyed;
    record.billingKey = g.billingKey;
    billed_.posted(record.coupon);
  }
}

BatchWriter::RangeEnd BatchWriter::endRun(CouponBatch& batch, PostingBatch& transaction,
                                          const Range& range, const Fault& fault,
                                          std::size_t at) {
  settle(batch, range, std::nullopt);
  // A stop that cancelled a statement leaves the batch undone, for the run
  // to stop on.
  if (fault.cancelled) {
    undo(transaction, "");
    return RangeEnd{Outcome{Outcome::Kind::Stopped, Outcome::kNone, fault.message, ""},
                    std::nullopt};
  }
  Outcome ends{Outcome::Kind::RunEnds, at, undo(transaction, fault.message), ""};
  ends.connectionLost = fault.connectionLost;
  return RangeEnd{ends, std::nullopt};
}

BatchWriter::RangeEnd BatchWriter::refused(PostingBatch& transaction, const Fault& fault) {
  return RangeEnd{Outcome{}, undo(transaction, fault.message)};
}

BatchWriter::RangeEnd BatchWriter::lostCommit(CouponBatch& batch, PostingBatch& transaction,
                                              const Range& range, const Fault& fault) {
  settle(batch, range, std::nullopt);
  undo(transaction, "");
  Outcome lost{Outcome::Kind::RunEnds, range.keyed.front().index, fault.message, ""};
  lost.connectionLost = true;
  if (reconnection_) {
    // Asked about once connected again (rideThrough).
    inFlight_ = range.keyed;
    return RangeEnd{lost, std::nullopt};
  }
  lost.failure += "; " + settleLostCommit(batch, range.keyed);
  lost.failedAt = stoppedAt(batch, range.keyed);
  return RangeEnd{lost, std::nullopt};
}

std::size_t BatchWriter::stoppedAt(const CouponBatch& batch, const std::vector<Given>& keyed) {
  const auto unsettled = std::find_if(keyed.begin(), keyed.end(), [&batch](const Given& g) {
    return batch[g.index].stage != CouponStage::Written;
  });
  const std::size_t after = keyed.back().index + 1;
  return unsettled != keyed.end() ? unsettled->index
         : after < batch.size()   ? after
                                  : Outcome::kNone;
}

std::optional<std::size_t> BatchWriter::rideThrough(CouponBatch& batch, Outcome& outcome) {
  const std::vector<Given> inFlight = std::exchange(inFlight_, {});
  bool connected = false;
  try {
    connected = reconnection_->reconnect(outcome.failure);
  } catch (const std::exception& e) {
    // Its message holds what the lost connection said.
    outcome.failure = e.what();
  }
  if (!inFlight.empty()) {
    // Asked on a connection of its own (one more try, when none could be
    // made): settled as stored, not stored, or unknown.
    const std::string said = settleLostCommit(batch, inFlight);
    const bool known = std::none_of(inFlight.begin(), inFlight.end(), [&batch](const Given& g) {
      return batch[g.index].stage == CouponStage::Unknown;
    });
    if (!connected || !known) {
      outcome.failure += "; " + said;
      outcome.failedAt = stoppedAt(batch, inFlight);
      connected = false;
    } else {
      // What the commit did not store is written again.
      for (const Given& g : inFlight)
        if (batch[g.index].stage == CouponStage::NotReached) batch[g.index].stage = CouponStage::Planned;
    }
  }
  if (!connected) {
    if (watch_ && watch_->stopRequested()) outcome.kind = Outcome::Kind::Stopped;
    return std::nullopt;
  }
  // On from the first header not settled.
  std::size_t from = outcome.failedAt == Outcome::kNone ? batch.size() : outcome.failedAt;
  for (const Given& g : inFlight)
    if (batch[g.index].stage == CouponStage::Planned) from = std::min(from, g.index);
  return from;
}

std::string BatchWriter::settleLostCommit(CouponBatch& batch, const std::vector<Given>& keyed) {
  const unsigned long coupons = static_cast<unsigned long>(keyed.size());
  const std::string count = engine::countForPeople(static_cast<long long>(coupons));
  // billing key -> the coupon it bills
  std::unordered_map<BilledCoupons::BillingKey, BilledCoupons::LookupKey> stored;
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
    std::vector<BilledCoupons::BillingKey> keys;
    for (const Given& g : keyed) keys.push_back(g.billingKey);
    stored = BilledCoupons::couponsByBillingKey(again, keys);
    t.TNumeracao.close();
  } catch (const std::exception& e) {
    for (const Given& g : keyed) {
      batch[g.index].stage = CouponStage::Unknown;
      batch[g.index].billingKey = g.billingKey;
    }
    return engine::format(
        engine::translatePlural(
            "whether the {1} coupon of that commit were stored could not be asked again ({2}); "
            "running the program again is safe and will tell",
            "whether the {1} coupons of that commit were stored could not be asked again ({2}); "
            "running the program again is safe and will tell",
            coupons),
        {count, e.what()});
  }
  std::size_t posted = 0;
  for (const Given& g : keyed) {
    CouponRecord& record = batch[g.index];
    const auto found = stored.find(g.billingKey);
    if (found != stored.end() && found->second == BilledCoupons::lookupKey(record.coupon)) {
      record.stage = CouponStage::Written;
      record.billingKey = g.billingKey;
      billed_.posted(record.coupon);
      ++posted;
    } else {
      record.stage = CouponStage::NotReached;
    }
  }
  if (posted == keyed.size())
    return engine::format(
        engine::translatePlural(
            "asked again on a new connection, the database holds the {1} coupon of that commit: "
            "they are posted",
            "asked again on a new connection, the database holds the {1} coupons of that commit: "
            "they are posted",
            coupons),
        {count});
  if (posted == 0)
    return engine::format(
        engine::translatePlural(
            "asked again on a new connection, the database holds none of the {1} coupon of that "
            "commit: nothing of them was stored",
            "asked again on a new connection, the database holds none of the {1} coupons of that "
            "commit: nothing of them was stored",
            coupons),
        {count});
  // Some, not all: the commit held two coupons at least.
  return engine::format(
      engine::translatePlural(
          "asked again on a new connection, the database holds {1} coupon of the {2} coupons of "
          "that commit (reported posted); the others were not stored",
          "asked again on a new connection, the database holds {1} coupons of the {2} coupons of "
          "that commit (reported posted); the others were not stored",
          static_cast<unsigned long>(posted)),
      {engine::countForPeople(static_cast<long long>(posted)), count});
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
    failure =
        failure.empty()
            ? engine::format(_("Undoing the batch failed too: {1}"), {e.what()})
            : engine::format(_("{1}. Undoing the batch failed too: {2}"), {failure, e.what()});
  }
  return failure;
}

}  // namespace adjustment
