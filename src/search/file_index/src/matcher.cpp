#include "kelvo/file_index/matcher.h"

#include <algorithm>
#include <string>

#include "kelvo/base/utf8.h"

namespace kelvo::file_index {
namespace {

// Alignments larger than this are scored on the greedy alignment instead, so
// a long needle against a long name cannot stall a keystroke.
constexpr std::size_t kMaxCells = std::size_t{1} << 22;

enum class CharClass { White, NonWord, Delimiter, Lower, Upper, Letter, Number };

// Accented Latin letters to their base letter; '#' keeps the character.
constexpr std::string_view kLatin1Base =
    "aaaaaa#ceeeeiiiidnooooo#ouuuuy##aaaaaa#ceeeeiiiidnooooo#ouuuuy#y";  // U+00C0..U+00FF
constexpr std::string_view kLatinExtendedABase =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii##jjkkkllllllllllnnnnnnnnnoooooo##rrrrrrsss"
    "sssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";  // U+0100..U+017F

static_assert(kLatin1Base.size() == 0x40 && kLatinExtendedABase.size() == 0x80);

char32_t normalize(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  char base = '#';
  if (c >= 0xC0 && c <= 0xFF) base = kLatin1Base[c - 0xC0];
  if (c >= 0x100 && c <= 0x17F) base = kLatinExtendedABase[c - 0x100];
  return base == '#' ? c : static_cast<char32_t>(base);
}

void decode_normalized(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  for (std::size_t at = 0; at < text.size();) {
    if (auto point = utf8::decode(text, at)) {
      out.push_back(normalize(point->value));
      at += point->length;
    } else {
      // A stray byte stands for itself, outside the range of real characters.
      out.push_back(0x110000 + static_cast<unsigned char>(text[at]));
      ++at;
    }
  }
}

CharClass class_of(char32_t c) {
  if (c < 0x80) {
    if (c >= 'a' && c <= 'z') return CharClass::Lower;
    if (c >= 'A' && c <= 'Z') return CharClass::Upper;
    if (c >= '0' && c <= '9') return CharClass::Number;
    if (c == '/') return CharClass::Delimiter;
    if (utf8::is_white_space(c)) return CharClass::White;
    return CharClass::NonWord;
  }
  if (c < 0x110000 && utf8::is_white_space(c)) return CharClass::White;
  return CharClass::Letter;
}

std::int32_t bonus_for(CharClass previous, CharClass current) {
  if (current > CharClass::NonWord) {
    if (previous == CharClass::White) return Matcher::kBonusBoundaryWhite;
    if (previous == CharClass::Delimiter) return Matcher::kBonusBoundaryDelimiter;
    if (previous == CharClass::NonWord) return Matcher::kBonusBoundary;
  }
  if ((previous == CharClass::Lower && current == CharClass::Upper) ||
      (previous != CharClass::Number && current == CharClass::Number)) {
    return Matcher::kBonusCamel123;
  }
  if (current == CharClass::NonWord || current == CharClass::Delimiter)
    return Matcher::kBonusNonWord;
  if (current == CharClass::White) return Matcher::kBonusBoundaryWhite;
  return 0;
}

std::uint16_t clamp_score(std::int32_t score) {
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(score, 0, 0xFFFF));
}

// The bonus a matched character earns as the `run_length`-th of a
// consecutive run: at least the run's first bonus; a boundary that beats it
// starts a new run.
std::int32_t run_bonus(const std::vector<std::int32_t>& bonus, std::size_t column,
                       std::size_t run_length, bool& restart_run) {
  std::int32_t b = bonus[column];
  restart_run = false;
  if (run_length > 1) {
    const std::int32_t first = bonus[column - run_length + 1];
    if (b >= Matcher::kBonusBoundary && b > first) {
      restart_run = true;
    } else {
      b = std::max(b, std::max(Matcher::kBonusConsecutive, first));
    }
  }
  return b;
}

}  // namespace

Matcher::Matcher() {
  needle_.reserve(64);
  haystack_.reserve(256);
}

std::optional<std::uint16_t> Matcher::fuzzy_match(std::string_view needle,
                                                  std::string_view haystack) {
  decode_normalized(needle, needle_);
  decode_normalized(haystack, haystack_);
  const std::size_t n = needle_.size();
  const std::size_t m = haystack_.size();
  if (n == 0) return std::uint16_t{0};
  if (n > m) return std::nullopt;

  first_.resize(n);
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    while (at < m && haystack_[at] != needle_[i]) ++at;
    if (at == m) return std::nullopt;
    first_[i] = static_cast<std::uint32_t>(at++);
  }
  std::size_t last = m - 1;
  while (haystack_[last] != needle_[n - 1]) --last;

  bonus_.resize(m);
  CharClass previous = CharClass::Delimiter;
  for (std::size_t j = 0; j < m; ++j) {
    const CharClass current = class_of(haystack_[j]);
    bonus_[j] = bonus_for(previous, current);
    previous = current;
  }

  const std::size_t width = last - first_[0] + 1;
  if (width * n > kMaxCells) {
    // Greedy alignment: every pattern character at its earliest position.
    std::int32_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::int32_t b = bonus_[first_[i]] * (i == 0 ? kFirstCharMultiplier : 1);
      if (i > 0) {
        const std::size_t gap = first_[i] - first_[i - 1] - 1;
        if (gap == 0) {
          b = std::max(b, kBonusConsecutive);
        } else {
          total += kGapStart + static_cast<std::int32_t>(gap - 1) * kGapExtension;
        }
      }
      total += kScoreMatch + b;
    }
    return clamp_score(total);
  }

  previous_row_.assign(m, 0);
  current_row_.assign(m, 0);
  previous_run_.assign(m, 0);
  current_run_.assign(m, 0);

  // Row 0: where the first pattern character can sit; trailing gaps cost.
  {
    bool in_gap = false;
    std::int32_t left = 0;
    for (std::size_t j = first_[0]; j <= last; ++j) {
      if (haystack_[j] == needle_[0]) {
        current_row_[j] = kScoreMatch + bonus_[j] * kFirstCharMultiplier;
        current_run_[j] = 1;
        in_gap = false;
      } else {
        current_row_[j] = std::max(left + (in_gap ? kGapExtension : kGapStart), 0);
        current_run_[j] = 0;
        in_gap = true;
      }
      left = current_row_[j];
    }
  }

  for (std::size_t i = 1; i < n; ++i) {
    std::swap(previous_row_, current_row_);
    std::swap(previous_run_, current_run_);
    std::fill(current_row_.begin(), current_row_.end(), 0);
    std::fill(current_run_.begin(), current_run_.end(), 0);
    bool in_gap = false;
    std::int32_t left = 0;
    for (std::size_t j = first_[i]; j <= last; ++j) {
      const std::int32_t gap_score = left + (in_gap ? kGapExtension : kGapStart);
      std::int32_t match_score = 0;
      std::uint16_t run = 0;
      if (haystack_[j] == needle_[i]) {
        match_score = previous_row_[j - 1] + kScoreMatch;
        std::size_t run_length = static_cast<std::size_t>(previous_run_[j - 1]) + 1;
        bool restart = false;
        std::int32_t b = run_bonus(bonus_, j, run_length, restart);
        if (restart) run_length = 1;
        if (match_score + b < gap_score) {
          match_score += bonus_[j];
          run_length = 0;
        } else {
          match_score += b;
        }
        run = static_cast<std::uint16_t>(std::min<std::size_t>(run_length, 0xFFFF));
      }
      in_gap = haystack_[j] != needle_[i] || match_score < gap_score;
      current_row_[j] = std::max({match_score, gap_score, 0});
      current_run_[j] = in_gap ? 0 : run;
      left = current_row_[j];
    }
  }

  std::int32_t best = 0;
  for (std::size_t j = first_[n - 1]; j <= last; ++j) {
    if (haystack_[j] == needle_[n - 1]) best = std::max(best, current_row_[j]);
  }
  return clamp_score(best);
}

}  // namespace kelvo::file_index
