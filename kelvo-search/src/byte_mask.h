#pragma once
// Which kinds of byte a text holds, in 64 bits: one kind per ASCII letter with
// its two cases folded together, every other byte value in one of 38 kinds.
// Every byte of a pattern occurs in any choice it fuzzy-matches (an ASCII
// letter in either case), so a pattern whose mask is not covered by the
// choice's cannot match it.

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvo::search {

namespace byte_mask_detail {

constexpr std::array<std::uint64_t, 256> make_bits() {
  std::array<std::uint64_t, 256> bits{};
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned folded = b | 0x20u;
    const bool letter = b < 0x80 && folded >= 'a' && folded <= 'z';
    bits[b] = std::uint64_t{1} << (letter ? folded - 'a' : 26 + b % 38);
  }
  return bits;
}

inline constexpr std::array<std::uint64_t, 256> kBits = make_bits();

}  // namespace byte_mask_detail

inline std::uint64_t byte_mask(std::string_view text) {
  std::uint64_t mask = 0;
  for (char c : text) mask |= byte_mask_detail::kBits[static_cast<unsigned char>(c)];
  return mask;
}

inline bool may_contain(std::uint64_t choice_mask, std::uint64_t pattern_mask) {
  return (pattern_mask & ~choice_mask) == 0;
}

}  // namespace kelvo::search
