#include "adjustment/CouponReport.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace adjustment {

namespace {

// A field as CSV has it: quoted when it holds a comma, a quote or a line
// break, its quotes doubled.
std::string csv(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// Numbers with a '.' whatever the locale, as a spreadsheet's CSV import
// expects them.
std::string amount(double value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : "";
}

std::runtime_error reportError(const std::string& path, const char* what) {
  return std::runtime_error("cannot " + std::string(what) + " the report " + path + ": " +
                            std::strerror(errno));
}

const char* outcomeName(CouponOutcome outcome) {
  switch (outcome) {
    case CouponOutcome::Posted: return "posted";
    case CouponOutcome::AlreadyBilled: return "already billed";
    case CouponOutcome::Failed: return "failed";
    case CouponOutcome::NotReached: return "not reached";
    case CouponOutcome::WouldPost: return "would post";
  }
  return "";
}

}  // namespace

CouponReport::CouponReport(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) throw reportError(path, "write");
  std::fputs("serial,coupon,outcome,key,items,payments,cash,card,receivables,reason\n", file_);
  flush();
}

CouponReport::~CouponReport() {
  if (file_) std::fclose(file_);
}

void CouponReport::add(const std::vector<WalkedHeader>& headers) {
  for (const WalkedHeader& h : headers) {
    std::string line = csv(h.serial) + ',' + csv(h.number) + ',' + outcomeName(h.outcome) + ',' +
                       csv(h.key) + ',';
    const bool planned = h.plan && (h.outcome == CouponOutcome::Posted ||
                                    h.outcome == CouponOutcome::WouldPost);
    if (planned) {
      const CouponPlan& p = *h.plan;
      line += std::to_string(p.stock.size()) + ',' +
              std::to_string(p.paymentCount) + ',' + amount(p.billing.dinheiro) + ',' +
              amount(p.billing.cartao) + ',' + std::to_string(p.receivables.size());
    } else {
      line += ",,,,";
    }
    line += ',' + csv(h.outcome == CouponOutcome::Failed ? h.failure : "") + '\n';
    std::fputs(line.c_str(), file_);
  }
}

void CouponReport::flush() {
  if (std::fflush(file_) != 0 || std::ferror(file_)) throw reportError(path_, "write");
}

}  // namespace adjustment
