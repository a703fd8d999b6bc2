#pragma once
// The term dictionary of a fill batch: each distinct term once, with a value,
// found through an open-addressing table of term numbers. A fill looks up
// every token it reads, so this is its inner loop: one probe array whose
// slots hold enough of their term to tell it apart (see Slot), and all
// texts in one buffer instead of a string per node.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::storage::prefix_index {

// The `size` (under 8) bytes at `bytes` as a little-endian number, read in
// at most two fixed-size loads rather than a copy of variable length, which
// is a call into the C library.
inline std::uint64_t load_short(const char* bytes, std::size_t size) {
  if (size >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + size - 4, 4);
    return low | (std::uint64_t(high) << ((size - 4) * 8));
  }
  if (size == 0) return 0;
  const auto byte = [&](std::size_t at) { return std::uint64_t(std::uint8_t(bytes[at])); };
  return byte(0) | (byte(size / 2) << (size / 2 * 8)) | (byte(size - 1) << ((size - 1) * 8));
}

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
  if (i < text.size()) hash = (hash ^ load_short(text.data() + i, text.size() - i)) * kMultiplier;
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
    const auto check = check_of(hash, term.size());
    const auto head = head_of(term);
    const auto mask = slots_.size() - 1;
    for (auto at = std::size_t(hash) & mask;; at = (at + 1) & mask) {
      auto& slot = slots_[at];
      if (slot.number == 0) {
        const auto number = std::uint32_t(entries_.size());
        entries_.push_back({texts_.size(), term.size(), make()});
        texts_.append(term);
        slot = {check, number + 1, head};
        return number;
      }
      if (slot.check != check || slot.head != head) continue;
      const auto number = slot.number - 1;
      if (term.size() <= kHeadBytes || text(number) == term) return number;
    }
  }
  std::string_view text(std::uint32_t number) const {
    const auto& entry = entries_[number];
    return std::string_view(texts_).substr(entry.offset, entry.length);
  }
  Value& value(std::uint32_t number) { return entries_[number].value; }
  std::size_t size() const { return entries_.size(); }

 private:
  // A slot holds what tells most terms apart without reading their text:
  // the hash's high bits with the length, and the first bytes; a term no
  // longer than those bytes is compared whole there.
  static constexpr std::size_t kHeadBytes = 8;
  struct Slot {
    std::uint32_t check = 0;
    std::uint32_t number = 0;  // the term's number + 1; 0 when free
    std::uint64_t head = 0;
  };
  struct Entry {
    std::size_t offset, length;  // in texts_
    Value value;
  };
  static std::uint32_t check_of(std::uint64_t hash, std::size_t length) {
    return (std::uint32_t(hash >> 32) & ~0xffU) |
           std::uint32_t(std::min<std::size_t>(length, 0xff));
  }
  static std::uint64_t head_of(std::string_view term) {
    if (term.size() < kHeadBytes) return load_short(term.data(), term.size());
    std::uint64_t head;
    std::memcpy(&head, term.data(), kHeadBytes);
    return head;
  }
  void grow() {
    std::vector<Slot> slots(slots_.empty() ? 1024 : slots_.size() * 2);
    const auto mask = slots.size() - 1;
    // In term order, so that the texts are read one after another.
    for (std::uint32_t number = 0; number < entries_.size(); ++number) {
      const auto term = text(number);
      const auto hash = term_hash(term);
      auto at = std::size_t(hash) & mask;
      while (slots[at].number != 0) at = (at + 1) & mask;
      slots[at] = {check_of(hash, term.size()), number + 1, head_of(term)};
    }
    slots_ = std::move(slots);
  }

  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
  std::string texts_;
};

}  // namespace kelvo::storage::prefix_index
