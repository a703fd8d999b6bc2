#pragma once
// Where a byte stands in a text of at most 64 bytes, one bit per position:
// tests of where characters occur compare all of the text's bytes at once
// instead of walking them. With SSE2 the bytes are compared 16 at a time,
// otherwise 8 at a time in a 64-bit word.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::search {

inline constexpr std::size_t kShortTextMax = 64;  // bytes: one bit each in a 64-bit word

namespace short_text_detail {

// `size` (8 or 4) bytes at `at` as a number whose lowest byte is the first.
inline std::uint64_t load(const char* at, std::size_t size) {
  if (size == 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

}  // namespace short_text_detail

// A text of at most 16 bytes as two numbers, the first byte lowest, padded
// with zeros: read in a few whole words, never past the text's end.
inline std::array<std::uint64_t, 2> read_short_text(std::string_view text) {
  using short_text_detail::load;
  const char* data = text.data();
  const std::size_t n = text.size();
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (n >= 8) {
    low = load(data, 8);
    high = n > 8 ? load(data + n - 8, 8) >> (8 * (16 - n)) : 0;
  } else if (n >= 4) {
    low = load(data, 4) | (load(data + n - 4, 4) >> (8 * (8 - n))) << 32;
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      low |= std::uint64_t{static_cast<unsigned char>(data[k])} << (8 * k);
    }
  }
  return {low, high};
}

// A byte to look for. An ASCII letter, given as its small form, may be
// looked for in either case.
class ByteNeedle {
 public:
  using Spread = std::array<unsigned char, 16>;  // one byte, 16 times

  ByteNeedle(unsigned char byte, bool either_case)
      : ByteNeedle(spread(byte), spread(either_case ? 0x20 : 0)) {}
  // The same from the byte and the case bit to ignore (0x20 or 0), each
  // already repeated, as a pattern keeps them for its many choices.
  ByteNeedle(const Spread& wanted, const Spread& fold)
      : wanted_(load_spread(wanted)), fold_(load_spread(fold)) {}

 private:
  template <std::size_t>
  friend class ShortTextBits;

  static Spread spread(unsigned char byte) {
    Spread bytes;
    bytes.fill(byte);
    return bytes;
  }
#if defined(__SSE2__)
  using Lanes = __m128i;
  static Lanes load_spread(const Spread& bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
  }
#else
  using Lanes = std::uint64_t;
  static Lanes load_spread(const Spread& bytes) {
    Lanes lanes;
    std::memcpy(&lanes, bytes.data(), sizeof lanes);
    return lanes;
  }
#endif
  Lanes wanted_;
  Lanes fold_;  // set in every byte where a letter's case bit is ignored
};

// kCapacity is 16, 32 or kShortTextMax: the fewer bytes a text can hold,
// the fewer comparisons each look-up makes.
template <std::size_t kCapacity>
class ShortTextBits {
  static_assert(kCapacity == 16 || kCapacity == 32 || kCapacity == kShortTextMax);

 public:
  // `text` holds at most kCapacity bytes. It is read straight into
  // registers, never past its end: copied through memory first, the wide
  // reads would wait for the copy's narrower writes.
  explicit ShortTextBits(std::string_view text) {
    const char* data = text.data();
    const std::size_t n = text.size();
    // The zeros that pad a text shorter than what is read are outside it.
    inside_ = n == kShortTextMax ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
#if defined(__SSE2__)
    // 16 bytes at 0, 16, 32 and 48, as far as kCapacity goes, each read no
    // later than the last 16; a read that overlaps another finds the same
    // bytes again, and none pads.
    if (n >= 16) {
      inside_ = ~std::uint64_t{0};
      for (std::size_t k = 0; k < kChunks; ++k) {
        offsets_[k] = static_cast<unsigned>(std::min(16 * k, n - 16));
        chunks_[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + offsets_[k]));
      }
      return;
    }
    const auto [low, high] = read_short_text(text);
    for (std::size_t k = 0; k < kChunks; ++k) {
      offsets_[k] = 0;
      chunks_[k] = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    }
#else
    unsigned char padded[kCapacity] = {};
    std::memcpy(padded, data, n);
    for (std::size_t k = 0; k < kWords; ++k) {
      words_[k] = short_text_detail::load(reinterpret_cast<const char*>(padded) + 8 * k, 8);
    }
#endif
  }

  std::uint64_t positions(const ByteNeedle& needle) const {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    for (std::size_t k = 0; k < kChunks; ++k) {
      const __m128i equal = _mm_cmpeq_epi8(_mm_or_si128(chunks_[k], needle.fold_), needle.wanted_);
      bits |= chunk_bits(equal) << offsets_[k];
    }
#else
    for (std::size_t k = 0; k < kWords; ++k) {
      bits |= word_bits(zero_bytes((words_[k] | needle.fold_) ^ needle.wanted_)) << (8 * k);
    }
#endif
    return bits & inside_;
  }

  // Bytes of 0x80 and above: those of characters outside ASCII, and stray bytes.
  bool has_non_ascii() const {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    for (std::size_t k = 0; k < kChunks; ++k) bits |= chunk_bits(chunks_[k]);
#else
    for (std::size_t k = 0; k < kWords; ++k) bits |= words_[k] & 0x8080808080808080u;
#endif
    return bits != 0;
  }

 private:
#if defined(__SSE2__)
  static constexpr std::size_t kChunks = kCapacity / 16;
  // Bit k set when byte k has its top bit.
  static std::uint64_t chunk_bits(__m128i bytes) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(bytes));
  }
  __m128i chunks_[kChunks];
  unsigned offsets_[kChunks];
#else
  static constexpr std::size_t kWords = kCapacity / 8;
  // The top bit of each byte that is zero, and no other bit.
  static constexpr std::uint64_t zero_bytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
  }
  // Bit k set when byte k has its top bit: each top bit multiplied into the
  // highest byte, byte k's at bit 56 + k.
  static constexpr std::uint64_t word_bits(std::uint64_t tops) {
    return ((tops >> 7) * 0x0102040810204080u) >> 56;
  }
  std::uint64_t words_[kWords];
#endif
  std::uint64_t inside_;
};

}  // namespace kelvo::search
