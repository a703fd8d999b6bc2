#include "ascii_search.h"

#include <string.h>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::storage::browser_files {

namespace {

// Past this length a candidate's check could cost as much as the scan, so
// the text is lowered and searched by the C library's linear search instead.
constexpr std::size_t kFilteredNeedleMax = 32;

constexpr unsigned char lowered(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// A byte matches a needle byte when, with `fold` or'ed in, it equals it:
// fold is 0x20 for a letter (either case), 0 for anything else.
struct ByteMatch {
  unsigned char value;
  unsigned char fold;
  explicit ByteMatch(char c)
      : value(static_cast<unsigned char>(c)), fold(c >= 'a' && c <= 'z' ? 0x20 : 0) {}
  bool operator()(char c) const { return (static_cast<unsigned char>(c) | fold) == value; }
};

bool matches_at(std::string_view text, std::size_t at, std::string_view needle) {
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (lowered(static_cast<unsigned char>(text[at + i])) != static_cast<unsigned char>(needle[i]))
      return false;
  }
  return true;
}

// Candidates are the places where the needle's first and last bytes match,
// sixteen at a time where the processor allows; each is then checked whole.
std::optional<std::size_t> find_filtered(std::string_view text, std::string_view needle) {
  const ByteMatch first(needle.front());
  const ByteMatch last(needle.back());
  const std::size_t span = needle.size() - 1;
  const std::size_t end = text.size() - span;  // candidates are [0, end)
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i first_value = _mm_set1_epi8(static_cast<char>(first.value));
  const __m128i first_fold = _mm_set1_epi8(static_cast<char>(first.fold));
  const __m128i last_value = _mm_set1_epi8(static_cast<char>(last.value));
  const __m128i last_fold = _mm_set1_epi8(static_cast<char>(last.fold));
  for (; at + 16 <= end; at += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i tails =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + span));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, first_fold), first_value),
                                       _mm_cmpeq_epi8(_mm_or_si128(tails, last_fold), last_value));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(both)); bits != 0; bits &= bits - 1) {
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(bits));
      if (matches_at(text, candidate, needle)) return candidate;
    }
  }
#endif
  for (; at < end; ++at) {
    if (first(text[at]) && last(text[at + span]) && matches_at(text, at, needle)) return at;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_lowered(std::string_view text, std::string_view needle) {
  std::string lowered_text(text);
  for (char& c : lowered_text) c = static_cast<char>(lowered(static_cast<unsigned char>(c)));
  const void* found =
      memmem(lowered_text.data(), lowered_text.size(), needle.data(), needle.size());
  if (found == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const char*>(found) - lowered_text.data());
}

}  // namespace

std::optional<std::size_t> find_ascii_ignoring_case(std::string_view text,
                                                    std::string_view needle) {
  if (needle.empty()) return 0;
  if (needle.size() > text.size()) return std::nullopt;
  if (needle.size() > kFilteredNeedleMax) return find_lowered(text, needle);
  return find_filtered(text, needle);
}

}  // namespace kelvo::storage::browser_files
