#include "adjustment/CouponReport.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "adjustment/Figures.h"
#include "engine/Paths.h"
#include "engine/Translate.h"
#include "engine/Unicode.h"

namespace adjustment {

namespace {

std::runtime_error reportError(const std::string& path) {
  return std::runtime_error(
      engine::format(_("cannot write the report {1}: {2}"), {path, std::strerror(errno)}));
}

// What became of the coupon: a stage the writer left, or "not reached".
// Words programs match, the same in every language, like the header line.
const char* outcomeName(CouponStage stage) {
  switch (stage) {
    case CouponStage::Written: return "posted";
    case CouponStage::AlreadyBilled: return "already billed";
    case CouponStage::Failed: return "failed";
    case CouponStage::WouldPost: return "would post";
    case CouponStage::Unknown: return "unknown";
    case CouponStage::Walked:
    case CouponStage::Billed:
    case CouponStage::Planned:
    case CouponStage::Unplannable:
    case CouponStage::Unbillable:
    case CouponStage::NotReached: return "not reached";
  }
  return "";
}

void appendEscaped(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace

std::string CouponReport::field(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* const start = p;
    char32_t c;
    const bool valid = engine::decodeUtf8(p, end, c);
    if (!valid || c == 0 || (c == '\\' && p < end && *p == 'x'))
      appendEscaped(escaped, static_cast<unsigned char>(*start));
    else
      escaped.append(start, p);
  }
  if (escaped.find_first_of(",\"\r\n") == std::string::npos) return escaped;
  std::string quoted = "\"";
  for (char c : escaped) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

CouponReport::CouponReport(const std::string& path) : path_(path) {
  // Binary: the same bytes, line ends included, on Windows as on Linux.
#ifdef _WIN32
  file_ = _wfopen(engine::pathFromUtf8(path).c_str(), L"wb");
#else
  file_ = std::fopen(path.c_str(), "wb");
#endif
  if (!file_) throw reportError(path);
  static const std::string kHeader =
      "serial,coupon,outcome,key,items,payments,cash,card,receivables,reason\n";
  if (std::fwrite(kHeader.data(), 1, kHeader.size(), file_) != kHeader.size() ||
      std::fflush(file_) != 0)
    throw reportError(path_);
}

CouponReport::~CouponReport() {
  if (file_) std::fclose(file_);
}

void CouponReport::write(const CouponBatch& batch, std::size_t first, std::size_t last) {
  std::string lines;
  for (std::size_t i = first; i < last; ++i) {
    const CouponRecord& h = batch[i];
    lines += field(h.coupon.serial) + ',' + field(h.coupon.number) + ',' + outcomeName(h.stage) +
             ',' + field(h.billingKey) + ',';
    const bool planned = h.plan && (h.stage == CouponStage::Written ||
                                    h.stage == CouponStage::WouldPost ||
                                    h.stage == CouponStage::Unknown);
    if (planned) {
      // Figures for programs: a '.' and no thousands separator whatever the
      // user's locale, unlike what the summary shows people.
      const CouponPlan& p = *h.plan;
      lines += std::to_string(p.stock.size()) + ',' + std::to_string(p.paymentCount) + ',' +
               money(p.billing.dinheiro) + ',' + money(p.billing.cartao) + ',' +
               std::to_string(p.receivables.size());
    } else {
      lines += ",,,,";
    }
    lines += ',' + field(h.stage == CouponStage::Failed ? h.failure : "") + '\n';
  }
  // fwrite, not fputs: the lines are bytes, and a NUL must not end them.
  if (std::fwrite(lines.data(), 1, lines.size(), file_) != lines.size() ||
      std::fflush(file_) != 0 || std::ferror(file_))
    throw reportError(path_);
}

}  // namespace adjustment
