#pragma once
// The term dictionary of a fill batch: each distinct term once, with a value,
// found through an open-addressing table of term numbers. A fill looks up
// every token it reads, so this is its inner loop: one probe array whose
// slots hold the high bits of their term's hash, so that a mismatch rarely
// reaches the term, and all texts in one buffer instead of a string per node.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::storage::prefix_index {

// A fast 64-bit hash for in-memory tables (not for outside input that could
// aim at collisions: a fill reads the user's own data).
inline std::uint64_t term_hash(std::string_view text) {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  std::uint64_t hash = text.size() * kMultiplier;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    hash = (hash ^ word) * kMultiplier;
  }
  // The finaliser of MurmurHash3, so that the low bits index well.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return hash;
}

template <class Value>
class TermTable {
 public:
  // The number of `term`; an unseen term gets the next number and make()'s value.
  template <class Make>
  std::uint32_t intern(std::string_view term, Make&& make) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const auto hash = term_hash(term);
    const auto tag = hash & kTagMask;
    const auto mask = slots_.size() - 1;
    for (auto at = std::size_t(hash) & mask;; at = (at + 1) & mask) {
      const auto slot = slots_[at];
      if (slot == 0) {
        const auto number = std::uint32_t(entries_.size());
        entries_.push_back({hash, texts_.size(), term.size(), make()});
        texts_.append(term);
        slots_[at] = tag | (number + 1);
        return number;
      }
      const auto number = std::uint32_t(slot - 1);
      if ((slot & kTagMask) == tag && text(number) == term) return number;
    }
  }
  std::string_view text(std::uint32_t number) const {
    const auto& entry = entries_[number];
    return std::string_view(texts_).substr(entry.offset, entry.length);
  }
  Value& value(std::uint32_t number) { return entries_[number].value; }
  std::size_t size() const { return entries_.size(); }

 private:
  static constexpr std::uint64_t kTagMask = 0xffffffff00000000ULL;
  struct Entry {
    std::uint64_t hash;
    std::size_t offset, length;  // in texts_
    Value value;
  };
  void grow() {
    std::vector<std::uint64_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    const auto mask = slots.size() - 1;
    for (std::uint32_t number = 0; number < entries_.size(); ++number) {
      const auto hash = entries_[number].hash;
      auto at = std::size_t(hash) & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = (hash & kTagMask) | (number + 1);
    }
    slots_ = std::move(slots);
  }

  // A term's hash's high half and its number + 1; 0 when free.
  std::vector<std::uint64_t> slots_;
  std::vector<Entry> entries_;
  std::string texts_;
};

}  // namespace kelvo::storage::prefix_index
