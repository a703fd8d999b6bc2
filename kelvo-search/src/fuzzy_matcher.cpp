#include "kelvo/search/fuzzy_matcher.h"

#include <algorithm>

#include "utf8.h"

namespace kelvo::search {

namespace {

constexpr std::int32_t kNone = -(1 << 29);

bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_head_separator(char32_t c) {
  switch (c) {
    case ' ': case '(': case ')': case '/': case '[': case '\\': case ']': case '{': case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

bool matches(char32_t p, char32_t c) {
  return p == c || (is_ascii_letter(p) && is_ascii_letter(c) && (p | 0x20) == (c | 0x20));
}

// Whether every pattern character occurs in order in the choice's bytes: an
// ASCII letter as either case of its byte, anything else as its exact UTF-8
// bytes. Every real match passes, so the few false passes (a lone invalid
// byte inside a well-formed character) only cost the exact search.
bool bytes_may_match(const std::vector<std::string>& units, std::string_view choice) {
  std::size_t at = 0;
  for (const std::string& unit : units) {
    const auto p = static_cast<unsigned char>(unit[0]);
    if (unit.size() == 1 && is_ascii_letter(p)) {
      const unsigned target = p | 0x20u;
      while (at < choice.size() && (static_cast<unsigned char>(choice[at]) | 0x20u) != target) ++at;
      if (at == choice.size()) return false;
      ++at;
    } else {
      const std::size_t found = choice.find(unit, at);
      if (found == std::string_view::npos) return false;
      at = found + unit.size();
    }
  }
  return true;
}

// The bonus of matching `current`, which follows `prev` (none at the start).
std::int32_t position_bonus(std::optional<char32_t> prev, char32_t current) {
  if (!prev || is_head_separator(*prev)) return FuzzyMatcher::kHead;
  if (is_ascii_punctuation(*prev)) return FuzzyMatcher::kBreak;
  if (is_ascii_upper(current) &&
      (is_ascii_digit(*prev) || is_ascii_lower(*prev) || *prev >= 0x80)) {
    return FuzzyMatcher::kCamel;
  }
  return 0;
}

std::int32_t position_bonus(const std::u32string& choice, std::size_t j) {
  return position_bonus(j == 0 ? std::nullopt : std::optional(choice[j - 1]), choice[j]);
}

std::int32_t gap_penalty(std::size_t gap) {
  return FuzzyMatcher::kGapStart + static_cast<std::int32_t>(gap - 1) * FuzzyMatcher::kGapExtension;
}

}  // namespace

std::optional<std::int64_t> FuzzyMatcher::fuzzy_match(std::string_view choice,
                                                       std::string_view pattern) {
  ++stats_.calls;
  if (pattern.empty()) return 0;
  if (pattern.size() > choice.size() * 4) return std::nullopt;  // cannot fit, even decoded
  set_pattern(pattern);
  // Most choices do not match at all; their bytes tell without decoding.
  if (!bytes_may_match(pattern_units_, choice)) return std::nullopt;
  if (pattern_.size() == 1) return score_single(choice);
  utf8::decode_all(choice, choice_);
  if (pattern_.size() > choice_.size() || !bound_window()) return std::nullopt;

  std::size_t cells = 0;
  for (std::size_t i = 0; i < pattern_.size(); ++i) cells += latest_[i] - earliest_[i] + 1;
  // Positions enter the exact search's 32-bit sums; past 2^30 characters the
  // greedy scoring, which sums in 64 bits, takes over as well.
  if (cells > kMaxCells || choice_.size() >= (std::size_t{1} << 30)) {
    ++stats_.greedy_fallbacks;
    return score_greedy();
  }
  stats_.cells += cells;
  return score_exact();
}

bool FuzzyMatcher::is_match(std::string_view choice, std::string_view pattern) {
  if (pattern.empty()) return true;
  if (pattern.size() > choice.size() * 4) return false;
  set_pattern(pattern);
  if (!bytes_may_match(pattern_units_, choice)) return false;
  // A well-formed character's bytes start where a character of the choice
  // starts, so the byte test is exact; only a stray byte needs the real search.
  return pattern_well_formed_ || fuzzy_match(choice, pattern).has_value();
}

void FuzzyMatcher::set_pattern(std::string_view pattern) {
  if (pattern == pattern_text_) return;
  pattern_text_.assign(pattern);
  utf8::decode_all(pattern, pattern_);
  pattern_units_.clear();
  pattern_well_formed_ = true;
  for (char32_t c : pattern_) {
    pattern_units_.emplace_back();
    utf8::append(pattern_units_.back(), c);
    if (utf8::is_invalid(c)) pattern_well_formed_ = false;
  }
}

// Each pattern character can only sit between its earliest place (greedy from
// the front) and its latest place (greedy from the back); outside that window
// no alignment exists, so the search never looks there.
bool FuzzyMatcher::bound_window() {
  const std::size_t m = pattern_.size();
  const std::size_t n = choice_.size();
  earliest_.resize(m);
  latest_.resize(m);
  std::size_t j = 0;
  for (std::size_t i = 0; i < m; ++i, ++j) {
    while (j < n && !matches(pattern_[i], choice_[j])) ++j;
    if (j == n) return false;
    earliest_[i] = static_cast<std::uint32_t>(j);
  }
  std::size_t k = n;
  for (std::size_t i = m; i-- > 0;) {
    do {
      --k;
    } while (!matches(pattern_[i], choice_[k]));
    latest_[i] = static_cast<std::uint32_t>(k);
  }
  return true;
}

std::int64_t FuzzyMatcher::score_exact() {
  const std::size_t m = pattern_.size();
  const std::size_t first = earliest_[0];
  const std::size_t last = latest_[m - 1];
  bonus_.resize(choice_.size());
  for (std::size_t j = first; j <= last; ++j) bonus_[j] = position_bonus(choice_, j);
  previous_row_.resize(choice_.size());
  row_.resize(choice_.size());

  auto char_score = [&](std::size_t i, std::size_t j) {
    return kMatch + (pattern_[i] == choice_[j] ? 0 : kCaseMismatch);
  };

  for (std::size_t j = earliest_[0]; j <= latest_[0]; ++j) {
    row_[j] = matches(pattern_[0], choice_[j])
                  ? char_score(0, j) + kFirstCharMultiplier * bonus_[j]
                  : kNone;
  }
  for (std::size_t i = 1; i < m; ++i) {
    std::swap(row_, previous_row_);
    const std::size_t prev_lo = earliest_[i - 1];
    const std::size_t prev_hi = latest_[i - 1];
    // A gap from k to j skips g = j - 1 - k characters and costs
    // kGapStart + (g - 1) * kGapExtension; keeping the running maximum of
    // previous_row_[k] - kGapExtension * k over k <= j - 2 prices every such
    // gap at once.
    std::int32_t best_gap_base = kNone;
    std::size_t next_k = prev_lo;
    for (std::size_t j = earliest_[i]; j <= latest_[i]; ++j) {
      while (next_k + 2 <= j && next_k <= prev_hi) {
        if (previous_row_[next_k] > kNone) {
          best_gap_base = std::max(
              best_gap_base,
              previous_row_[next_k] - kGapExtension * static_cast<std::int32_t>(next_k));
        }
        ++next_k;
      }
      if (!matches(pattern_[i], choice_[j])) {
        row_[j] = kNone;
        continue;
      }
      std::int32_t from = kNone;
      if (j - 1 >= prev_lo && j - 1 <= prev_hi && previous_row_[j - 1] > kNone) {
        from = previous_row_[j - 1] + kConsecutive;
      }
      if (best_gap_base > kNone) {
        from = std::max(from, best_gap_base + kGapStart +
                                  kGapExtension * (static_cast<std::int32_t>(j) - 2));
      }
      row_[j] = from > kNone ? from + char_score(i, j) + bonus_[j] : kNone;
    }
  }
  std::int32_t best = kNone;
  for (std::size_t j = earliest_[m - 1]; j <= latest_[m - 1]; ++j) best = std::max(best, row_[j]);
  return best;
}

// One character: the best single position, found in one pass without buffers.
std::optional<std::int64_t> FuzzyMatcher::score_single(std::string_view choice) {
  const char32_t p = pattern_[0];
  std::int32_t best = kNone;
  std::optional<char32_t> prev;
  for (std::size_t pos = 0; pos < choice.size(); ++stats_.cells) {
    const auto d = utf8::decode(choice, pos);
    if (matches(p, d.value)) {
      const std::int32_t score = kMatch + (p == d.value ? 0 : kCaseMismatch) +
                                 kFirstCharMultiplier * position_bonus(prev, d.value);
      best = std::max(best, score);
    }
    prev = d.value;
    pos += d.length;
  }
  if (best == kNone) return std::nullopt;  // the byte filter let a lone invalid byte through
  return best;
}

// The alignment that ends where the pattern can end first, with each character
// taken as late as possible before it: compact, and found in linear time.
std::int64_t FuzzyMatcher::score_greedy() {
  const std::size_t m = pattern_.size();
  std::size_t j = earliest_[m - 1];
  std::vector<std::uint32_t>& positions = latest_;  // reused: overwritten below
  for (std::size_t i = m; i-- > 0;) {
    while (!matches(pattern_[i], choice_[j])) --j;
    positions[i] = static_cast<std::uint32_t>(j);
    if (i > 0) --j;
  }
  std::int64_t score = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t at = positions[i];
    const std::int32_t bonus = position_bonus(choice_, at);
    score += kMatch + (pattern_[i] == choice_[at] ? 0 : kCaseMismatch);
    if (i == 0) {
      score += kFirstCharMultiplier * bonus;
      continue;
    }
    score += bonus;
    const std::size_t gap = at - positions[i - 1] - 1;
    score += gap == 0 ? kConsecutive : gap_penalty(gap);
  }
  return score;
}

}  // namespace kelvo::search
