#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace adjustment {

// A map of 64-bit numbers to 32-bit numbers in one flat array (open
// addressing, linear probing, at most half full), for a million entries or
// more: 32 to 64 bytes an entry, no allocation of its own and mostly one
// cache line a look-up, where a map of strings takes over a hundred bytes
// and a few allocations an entry. The first value given for a key stays.
class NumberTable {
 public:
  // Adds key -> value unless key is there already; whether it did.
  bool insert(std::uint64_t key, std::uint32_t value) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t slot = slotOf(key);
    for (; slots_[slot].value != kEmpty; slot = (slot + 1) & mask()) {
      if (slots_[slot].key == key) return false;
    }
    slots_[slot] = {key, value};
    ++size_;
    return true;
  }

  std::optional<std::uint32_t> find(std::uint64_t key) const {
    if (size_ == 0) return std::nullopt;
    for (std::size_t slot = slotOf(key); slots_[slot].value != kEmpty;
         slot = (slot + 1) & mask()) {
      if (slots_[slot].key == key) return slots_[slot].value;
    }
    return std::nullopt;
  }

  std::size_t size() const { return size_; }
  void clear() {
    slots_.clear();
    size_ = 0;
  }

  // Values must stay below this one, which marks an empty slot.
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

 private:
  struct Slot {
    std::uint64_t key = 0;
    std::uint32_t value = kEmpty;
  };

  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t slotOf(std::uint64_t key) const {
    // Spreads keys that differ in a few low or high bits over the whole table.
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key) & mask();
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.value != kEmpty) insert(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace adjustment
