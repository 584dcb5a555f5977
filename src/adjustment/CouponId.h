#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace adjustment {

// Which coupon a header, an item or a payment belongs to: its number
// (N_CUPOM) and its printer's serial (SERIAL_IMPRESSORA), each as text.
// Two rows belong to one coupon iff both texts are equal, whole: it is the
// coupon's identity, not a key of any table (BilledCoupons::lookupKey cuts
// the serial to what the billing table stores; the billing key, Chave, is
// given when the coupon is posted).
struct CouponId {
  std::string number;
  std::string serial;

  bool operator==(const CouponId& other) const {
    return number == other.number && serial == other.serial;
  }
};

struct CouponIdHash {
  std::size_t operator()(const CouponId& id) const {
    const std::size_t h = std::hash<std::string>{}(id.number);
    return h ^ (std::hash<std::string>{}(id.serial) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
  }
};

}  // namespace adjustment
