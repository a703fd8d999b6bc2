#include "kelvo/search/fuzzy_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "byte_mask.h"
#include "short_text_bits.h"
#include "utf8.h"

namespace kelvo::search {

namespace {

constexpr std::int32_t kNone = -(1 << 29);

constexpr bool is_ascii_letter(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

constexpr bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

constexpr bool is_head_separator(char32_t c) {
  switch (c) {
    case ' ':
    case '(':
    case ')':
    case '/':
    case '[':
    case '\\':
    case ']':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

bool matches(char32_t p, char32_t c) {
  return p == c || (is_ascii_letter(p) && is_ascii_letter(c) && (p | 0x20) == (c | 0x20));
}

// ASCII capitals to their small form, everything else unchanged: two
// characters match exactly when their folded forms are equal.
char32_t fold(char32_t c) { return is_ascii_upper(c) ? c | 0x20 : c; }

// Whether every pattern character occurs in order in the choice's bytes: an
// ASCII letter as either case of its byte, anything else as its exact UTF-8
// bytes. Every real match passes, so the few false passes (a lone invalid
// byte inside a well-formed character) only cost the exact search.
// Kept inline in both callers: it is the loop that most searches spend their time in.
[[gnu::always_inline]] inline bool bytes_may_match(const std::vector<std::string>& units,
                                                   std::string_view choice) {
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

// Without a population-count instruction in the baseline target, the
// library call costs more than these few operations.
constexpr std::size_t count_bits(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::size_t>((x * 0x0101010101010101u) >> 56);
}

// The bonus of matching `current`, which follows `prev` (none at the start).
constexpr std::int32_t position_bonus(std::optional<char32_t> prev, char32_t current) {
  if (!prev || is_head_separator(*prev)) return FuzzyMatcher::kHead;
  if (is_ascii_punctuation(*prev)) return FuzzyMatcher::kBreak;
  if (is_ascii_upper(current) &&
      (is_ascii_digit(*prev) || is_ascii_lower(*prev) || *prev >= 0x80)) {
    return FuzzyMatcher::kCamel;
  }
  return 0;
}

// What a byte of a choice gives the character after it, when that character
// is a capital ASCII letter and when it is any other: an ASCII byte is a
// character of its own, and any other byte belongs to a character outside
// ASCII, which counts as 0x80 does.
struct BonusAfter {
  std::int8_t before_capital;
  std::int8_t before_other;
};
constexpr std::array<BonusAfter, 256> kBonusAfterByte = [] {
  std::array<BonusAfter, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const char32_t prev = byte < 0x80 ? byte : 0x80;
    table[byte] = {static_cast<std::int8_t>(position_bonus(prev, 'A')),
                   static_cast<std::int8_t>(position_bonus(prev, 'a'))};
  }
  return table;
}();

std::int32_t position_bonus(const std::u32string& choice, std::size_t j) {
  return position_bonus(j == 0 ? std::nullopt : std::optional(choice[j - 1]), choice[j]);
}

std::int32_t gap_penalty(std::size_t gap) {
  return FuzzyMatcher::kGapStart + static_cast<std::int32_t>(gap - 1) * FuzzyMatcher::kGapExtension;
}

}  // namespace

// A choice of at most kCapacity (at most kShortTextMax) bytes, and a well-formed pattern
// of at most as many characters. Each pattern character's places, one bit
// per byte, come from comparing all of the choice's bytes at once; the
// earliest alignment decides the match, and most choices fail on the
// pattern's first character or two. The bytes of a well-formed character,
// found in the choice, always start a character there, so byte places are
// character places.
template <std::size_t kCapacity>
[[gnu::always_inline]] inline std::int64_t FuzzyMatcher::match_short(std::string_view choice) {
  const ShortTextBits<kCapacity> text(choice);
  const std::size_t m = pattern_.size();
  std::uint64_t allowed = ~std::uint64_t{0};
  for (std::size_t i = 0; i < m; ++i) {
    const CharBytes& c = pattern_bytes_[i];
    std::uint64_t places = text.positions(ByteNeedle(c.first_spread, c.fold_spread));
    for (std::size_t k = 1; k < c.size; ++k) {
      places &= text.positions(ByteNeedle(c.bytes[k], false)) >> k;
    }
    places &= allowed;
    if (places == 0) return kNoScore;
    short_places_[i] = places;
    const int end = std::countr_zero(places) + c.size;
    allowed = end >= 64 ? 0 : ~std::uint64_t{0} << end;
  }
  return score_short(choice, text.has_non_ascii());
}

// The usual case, one pattern a search, costs a comparison or two.
inline bool FuzzyMatcher::is_current_pattern(std::string_view pattern) const {
  return pattern.size() == pattern_text_.size() &&
         (pattern.size() <= 16 ? read_short_text(pattern) == pattern_head_
                               : pattern == pattern_text_);
}

inline void FuzzyMatcher::set_pattern(std::string_view pattern) {
  if (!is_current_pattern(pattern)) decode_pattern(pattern);
}

[[gnu::always_inline]] inline std::int64_t FuzzyMatcher::score_with_pattern(
    std::string_view choice) {
  if (!pattern_well_formed_ || choice.size() > kShortTextMax) return score_long(choice);
  if (pattern_.size() > choice.size()) return kNoScore;  // a character takes a byte at least
  if (choice.size() <= 16) return match_short<16>(choice);
  if (choice.size() <= 32) return match_short<32>(choice);
  return match_short<kShortTextMax>(choice);
}

// score_text calls nothing but in its last step, so that the usual path, a
// short choice that fails on a pattern character, saves no registers: a
// pattern it cannot tell to be the last one goes on where it is compared and
// decoded.
std::int64_t FuzzyMatcher::score_text(std::string_view choice, std::string_view pattern) {
  ++stats_.calls;
  if (pattern.empty()) return 0;
  if (pattern.size() > choice.size() * 4) return kNoScore;  // cannot fit, even decoded
  if (pattern.size() > 16 || !is_current_pattern(pattern)) {
    return score_with_new_pattern(choice, pattern);
  }
  return score_with_pattern(choice);
}

std::int64_t FuzzyMatcher::score_with_new_pattern(std::string_view choice,
                                                  std::string_view pattern) {
  set_pattern(pattern);
  return score_with_pattern(choice);
}

std::int64_t FuzzyMatcher::score_long(std::string_view choice) {
  // Most choices do not match at all; their bytes tell without decoding.
  if (!bytes_may_match(pattern_units_, choice)) return kNoScore;
  if (pattern_.size() == 1) return score_single(choice);
  utf8::decode_all(choice, choice_);
  if (pattern_.size() > choice_.size() || !bound_window()) return kNoScore;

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

PreparedChoice::PreparedChoice(std::string_view text) : text_(text), byte_kinds_(byte_mask(text)) {
  std::u32string chars;
  utf8::decode_all(text, chars);
  size_ = chars.size();
  places_.reserve(chars.size());
  for (std::size_t j = 0; j < chars.size(); ++j) {
    places_.push_back(
        {fold(chars[j]), static_cast<std::uint32_t>(j), chars[j], position_bonus(chars, j)});
  }
  std::sort(places_.begin(), places_.end(), [](const Place& a, const Place& b) {
    return a.folded != b.folded ? a.folded < b.folded : a.position < b.position;
  });
  std::uint32_t at = 0;
  for (; at < places_.size() && places_[at].folded < 0x80; ++at) {
    const char32_t c = places_[at].folded;
    if (at == 0 || places_[at - 1].folded != c) {
      ascii_present_[c >> 6] |= std::uint64_t{1} << (c & 63);
      ascii_runs_.push_back(at);
    }
  }
  ascii_runs_.push_back(at);
  ascii_low_count_ = count_bits(ascii_present_[0]);
  ascii_summaries_.resize(ascii_runs_.size() - 1);
  for (std::size_t run = 0; run + 1 < ascii_runs_.size(); ++run) {
    RunSummary& summary = ascii_summaries_[run];
    for (std::uint32_t i = ascii_runs_[run]; i < ascii_runs_[run + 1]; ++i) {
      const Place& place = places_[i];
      const auto bonus = static_cast<std::int8_t>(place.bonus);
      summary.second_bonus = std::max(summary.second_bonus, std::min(summary.best_bonus, bonus));
      summary.best_bonus = std::max(summary.best_bonus, bonus);
      (place.original == place.folded ? summary.has_folded : summary.has_capital) = true;
    }
  }
}

std::vector<PreparedChoice::OneCharScores> PreparedChoice::one_char_scores() const {
  std::vector<OneCharScores> scores;
  for (std::size_t at = 0; at < places_.size();) {
    const char32_t folded = places_[at].folded;
    const char32_t capital = is_ascii_lower(folded) ? folded - 0x20 : folded;
    OneCharScores best{folded, kNone, kNone, kNone, kNone, 0};
    for (; at < places_.size() && places_[at].folded == folded; ++at) {
      ++best.occurrences;
      const Place& place = places_[at];
      auto score = [&](char32_t pattern, std::int32_t multiplier) {
        return FuzzyMatcher::kMatch +
               (pattern == place.original ? 0 : FuzzyMatcher::kCaseMismatch) +
               multiplier * place.bonus;
      };
      constexpr std::int32_t kFirst = FuzzyMatcher::kFirstCharMultiplier;
      best.as_folded = std::max(best.as_folded, score(folded, kFirst));
      best.as_capital = std::max(best.as_capital, score(capital, kFirst));
      best.later_as_folded = std::max(best.later_as_folded, score(folded, 1));
      best.later_as_capital = std::max(best.later_as_capital, score(capital, 1));
    }
    scores.push_back(best);
  }
  return scores;
}

std::vector<PreparedChoice::PairScores> PreparedChoice::pair_scores() const {
  // Each place's score as a pattern's first and as a later character, the
  // pattern written folded and as its capital.
  struct AsPattern {
    char32_t folded;
    std::array<std::int32_t, 2> first;
    std::array<std::int32_t, 2> later;
  };
  std::vector<AsPattern> by_position(size_);
  for (const Place& place : places_) {
    const char32_t capital = is_ascii_lower(place.folded) ? place.folded - 0x20 : place.folded;
    auto match = [&](char32_t pattern) {
      return FuzzyMatcher::kMatch + (pattern == place.original ? 0 : FuzzyMatcher::kCaseMismatch);
    };
    const std::int32_t first_bonus = FuzzyMatcher::kFirstCharMultiplier * place.bonus;
    by_position[place.position] = {
        place.folded,
        {match(place.folded) + first_bonus, match(capital) + first_bonus},
        {match(place.folded) + place.bonus, match(capital) + place.bonus}};
  }
  std::vector<PairScores> scores;
  scores.reserve(by_position.size());
  for (std::size_t j = 1; j < by_position.size(); ++j) {
    const AsPattern& a = by_position[j - 1];
    const AsPattern& b = by_position[j];
    PairScores pair{a.folded, b.folded, {}};
    for (const bool first_capital : {false, true}) {
      for (const bool second_capital : {false, true}) {
        pair.score[PairScores::case_index(first_capital, second_capital)] =
            a.first[first_capital] + b.later[second_capital] + FuzzyMatcher::kConsecutive;
      }
    }
    scores.push_back(pair);
  }
  return scores;
}

std::vector<PatternChar> FuzzyMatcher::pattern_chars(std::string_view pattern) {
  std::vector<PatternChar> chars;
  for (std::size_t pos = 0; pos < pattern.size();) {
    const auto d = utf8::decode(pattern, pos);
    chars.push_back({fold(d.value), is_ascii_upper(d.value)});
    pos += d.length;
  }
  return chars;
}

std::optional<std::int64_t> FuzzyMatcher::fuzzy_match(const PreparedChoice& choice,
                                                      std::string_view pattern) {
  set_pattern(pattern);
  // Past the exact search's budget the text's own path decides how to score.
  if (pattern_.size() > 1 && choice.size_ * pattern_.size() > kMaxCells) {
    return fuzzy_match(choice.text_, pattern);
  }
  ++stats_.calls;
  if (pattern.empty()) return 0;
  if (!may_contain(choice.byte_kinds_, pattern_byte_kinds_)) return std::nullopt;
  return score_places(choice);
}

bool FuzzyMatcher::is_match(const PreparedChoice& choice, std::string_view pattern) {
  ++stats_.calls;
  set_pattern(pattern);
  if (!may_contain(choice.byte_kinds_, pattern_byte_kinds_)) return false;
  // Each character at its first place after the previous one's.
  std::size_t after = 0;
  for (const char32_t folded : pattern_folded_) {
    const auto places = places_of(choice, folded);
    const auto place = std::lower_bound(
        places.begin(), places.end(), after,
        [](const PreparedChoice::Place& p, std::size_t at) { return p.position < at; });
    if (place == places.end()) return false;
    after = place->position + 1;
  }
  return true;
}

// Each matched character adds kMatch, less kCaseMismatch when no place has
// its case, and its place's bonus; every one after the first at most
// kConsecutive more (a gap only subtracts).
std::optional<std::int64_t> FuzzyMatcher::score_bound(const PreparedChoice& choice,
                                                      std::string_view pattern) {
  set_pattern(pattern);
  if (!may_contain(choice.byte_kinds_, pattern_byte_kinds_)) return std::nullopt;
  std::int64_t bound = 0;
  for (std::size_t i = 0; i < pattern_.size(); ++i) {
    const char32_t folded = pattern_folded_[i];
    std::int32_t best_bonus = 0;
    bool same_case = false;
    if (folded < 0x80) {
      const std::uint64_t word = choice.ascii_present_[folded >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (folded & 63);
      if ((word & bit) == 0) return std::nullopt;
      const std::size_t run =
          (folded >= 64 ? choice.ascii_low_count_ : 0) + count_bits(word & (bit - 1));
      // A repeated character takes another place each time, the best taken.
      const std::uint32_t places = choice.ascii_runs_[run + 1] - choice.ascii_runs_[run];
      if (pattern_repeats_[i] >= places) return std::nullopt;
      const PreparedChoice::RunSummary& summary = choice.ascii_summaries_[run];
      best_bonus = pattern_repeats_[i] == 0 ? summary.best_bonus : summary.second_bonus;
      same_case = pattern_[i] == folded ? summary.has_folded : summary.has_capital;
    } else {
      const auto places = places_of(choice, folded);
      if (places.empty()) return std::nullopt;
      for (const PreparedChoice::Place& place : places) {
        best_bonus = std::max(best_bonus, place.bonus);
        same_case = same_case || place.original == pattern_[i];
      }
    }
    bound += kMatch + (same_case ? 0 : kCaseMismatch) +
             (i == 0 ? kFirstCharMultiplier * best_bonus : best_bonus + kConsecutive);
  }
  return bound;
}

std::span<const PreparedChoice::Place> FuzzyMatcher::places_of(const PreparedChoice& choice,
                                                               char32_t folded) {
  using Place = PreparedChoice::Place;
  const std::span<const Place> places(choice.places_);
  if (folded < 0x80) {
    const std::uint64_t word = choice.ascii_present_[folded >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (folded & 63);
    if ((word & bit) == 0) return {};
    const std::size_t run =
        (folded >= 64 ? choice.ascii_low_count_ : 0) + count_bits(word & (bit - 1));
    return places.subspan(choice.ascii_runs_[run],
                          choice.ascii_runs_[run + 1] - choice.ascii_runs_[run]);
  }
  const auto others = places.subspan(choice.ascii_runs_.back());
  const auto begin =
      std::lower_bound(others.begin(), others.end(), folded,
                       [](const Place& place, char32_t c) { return place.folded < c; });
  auto end = begin;
  while (end != others.end() && end->folded == folded) ++end;
  return {begin, end};
}

// The exact search over matching places only: a pattern character's
// alignments come from the previous character's, consecutive or across a
// gap, as in score_exact, whose other cells can never hold an alignment.
std::optional<std::int64_t> FuzzyMatcher::score_places(const PreparedChoice& choice) {
  using Place = PreparedChoice::Place;
  auto char_score = [this](std::size_t i, const Place& place) {
    return kMatch + (pattern_[i] == place.original ? 0 : kCaseMismatch);
  };
  const auto first_places = places_of(choice, pattern_folded_[0]);
  if (pattern_.size() == 1) {
    // One character: its best place, as score_single finds it.
    std::int32_t best = kNone;
    for (const Place& place : first_places) {
      best = std::max(best, char_score(0, place) + kFirstCharMultiplier * place.bonus);
    }
    stats_.cells += first_places.size();
    if (best == kNone) return std::nullopt;
    return best;
  }
  cells_.clear();
  for (const Place& place : first_places) {
    cells_.push_back({place.position, char_score(0, place) + kFirstCharMultiplier * place.bonus});
  }
  stats_.cells += cells_.size();
  for (std::size_t i = 1; i < pattern_.size() && !cells_.empty(); ++i) {
    const auto places = places_of(choice, pattern_folded_[i]);
    auto place = places.begin();
    extend_alignments([&](std::uint32_t& position, std::int32_t& gain) {
      if (place == places.end()) return false;
      position = place->position;
      gain = char_score(i, *place) + place->bonus;
      ++place;
      return true;
    });
  }
  if (cells_.empty()) return std::nullopt;
  std::int32_t best = kNone;
  for (const Cell& cell : cells_) best = std::max(best, cell.score);
  return best;
}

// One more pattern character: its alignments, into cells_, from the previous
// character's in previous_cells_, each consecutive to one of them or across a
// gap. `next_place(position, gain)` yields the character's places in text
// order, each with what matching there adds (match, case and bonus), and
// false after the last.
template <typename NextPlace>
void FuzzyMatcher::extend_alignments(NextPlace next_place) {
  std::swap(cells_, previous_cells_);
  cells_.clear();
  std::int32_t best_gap_base = kNone;  // max of score - kGapExtension * position, two or more back
  std::size_t next = 0;
  std::uint32_t j = 0;
  std::int32_t gain = 0;
  while (next_place(j, gain)) {
    while (next < previous_cells_.size() && previous_cells_[next].position + 2 <= j) {
      const Cell& from = previous_cells_[next++];
      best_gap_base = std::max(
          best_gap_base, from.score - kGapExtension * static_cast<std::int32_t>(from.position));
    }
    std::int32_t from = kNone;
    if (next < previous_cells_.size() && previous_cells_[next].position + 1 == j) {
      from = previous_cells_[next].score + kConsecutive;
    }
    if (best_gap_base > kNone) {
      from = std::max(
          from, best_gap_base + kGapStart + kGapExtension * (static_cast<std::int32_t>(j) - 2));
    }
    if (from > kNone) cells_.push_back({j, from + gain});
  }
  stats_.cells += cells_.size();
}

// The exact search over the places match_short found, each pattern
// character's bounded from above by the latest alignment.
std::int64_t FuzzyMatcher::score_short(std::string_view choice, bool has_non_ascii) {
  const std::size_t m = pattern_bytes_.size();
  std::uint64_t below = ~std::uint64_t{0};
  for (std::size_t i = m; i-- > 0;) {
    short_places_[i] &= below;
    const int latest = 63 - std::countl_zero(short_places_[i]);
    if (i > 0) below = (std::uint64_t{1} << (latest + 1 - pattern_bytes_[i - 1].size)) - 1;
  }

  // Bonuses and cases read the bytes.
  auto gain = [&](std::size_t i, std::size_t at, std::int32_t bonus_multiplier) {
    const auto current = static_cast<unsigned char>(choice[at]);
    std::int32_t bonus = kHead;
    if (at > 0) {
      const BonusAfter after = kBonusAfterByte[static_cast<unsigned char>(choice[at - 1])];
      bonus = is_ascii_upper(current) ? after.before_capital : after.before_other;
    }
    const bool case_differs = pattern_bytes_[i].either_case && current != pattern_[i];
    return kMatch + (case_differs ? kCaseMismatch : 0) + bonus_multiplier * bonus;
  };
  if (m == 1) {
    std::int32_t best = kNone;
    for (std::uint64_t places = short_places_[0]; places != 0; places &= places - 1) {
      best = std::max(best, gain(0, std::countr_zero(places), kFirstCharMultiplier));
      ++stats_.cells;
    }
    return best;
  }

  // Gaps count characters: each byte's character, counted from the start.
  static constexpr auto kSame = [] {
    std::array<std::uint8_t, kShortTextMax> same{};
    for (std::size_t at = 0; at < same.size(); ++at) same[at] = static_cast<std::uint8_t>(at);
    return same;
  }();
  std::array<std::uint8_t, kShortTextMax> decoded;
  const std::uint8_t* char_of = kSame.data();
  if (has_non_ascii) {
    std::uint8_t started = 0;  // characters
    for (std::size_t pos = 0, next = 0; pos < choice.size(); ++pos) {
      if (pos == next) {
        next += utf8::decode(choice, pos).length;
        ++started;
      }
      decoded[pos] = static_cast<std::uint8_t>(started - 1);
    }
    char_of = decoded.data();
  }

  cells_.clear();
  for (std::uint64_t places = short_places_[0]; places != 0; places &= places - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(places));
    cells_.push_back({char_of[at], gain(0, at, kFirstCharMultiplier)});
  }
  stats_.cells += cells_.size();
  for (std::size_t i = 1; i < m && !cells_.empty(); ++i) {
    std::uint64_t places = short_places_[i];
    extend_alignments([&](std::uint32_t& position, std::int32_t& place_gain) {
      if (places == 0) return false;
      const auto at = static_cast<std::size_t>(std::countr_zero(places));
      places &= places - 1;
      position = char_of[at];
      place_gain = gain(i, at, 1);
      return true;
    });
  }
  std::int32_t best = kNone;
  for (const Cell& cell : cells_) best = std::max(best, cell.score);
  return best;
}

bool FuzzyMatcher::is_match(std::string_view choice, std::string_view pattern) {
  set_pattern(pattern);
  // A stray byte of the pattern may sit inside a character of the choice.
  if (!pattern_well_formed_) return fuzzy_match(choice, pattern).has_value();
  ++stats_.calls;
  if (pattern.empty()) return true;
  if (pattern.size() > choice.size() * 4) return false;
  // A well-formed character's bytes start where a character of the choice
  // starts, so the byte test is exact.
  return bytes_may_match(pattern_units_, choice);
}

void FuzzyMatcher::decode_pattern(std::string_view pattern) {
  pattern_text_.assign(pattern);
  pattern_head_ = pattern.size() <= 16 ? read_short_text(pattern) : std::array<std::uint64_t, 2>{};
  pattern_byte_kinds_ = byte_mask(pattern);
  utf8::decode_all(pattern, pattern_);
  pattern_folded_.clear();
  pattern_repeats_.clear();
  pattern_units_.clear();
  pattern_bytes_.clear();
  std::array<std::uint8_t, 0x80> seen{};
  pattern_well_formed_ = true;
  for (char32_t c : pattern_) {
    pattern_folded_.push_back(fold(c));
    const char32_t folded = pattern_folded_.back();
    pattern_repeats_.push_back(folded < 0x80 ? seen[folded] : 0);
    if (folded < 0x80 && seen[folded] < UINT8_MAX) ++seen[folded];
    pattern_units_.emplace_back();
    utf8::append(pattern_units_.back(), c);
    if (utf8::is_invalid(c)) pattern_well_formed_ = false;
    const std::string& unit = pattern_units_.back();
    CharBytes bytes{{}, {}, {}, static_cast<std::uint8_t>(unit.size()), is_ascii_letter(c)};
    std::memcpy(bytes.bytes.data(), unit.data(), unit.size());
    if (bytes.either_case) bytes.bytes[0] = static_cast<unsigned char>(folded);
    bytes.first_spread.fill(bytes.bytes[0]);
    bytes.fold_spread.fill(bytes.either_case ? 0x20 : 0);
    pattern_bytes_.push_back(bytes);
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
    row_[j] = matches(pattern_[0], choice_[j]) ? char_score(0, j) + kFirstCharMultiplier * bonus_[j]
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
          best_gap_base =
              std::max(best_gap_base,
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
        from = std::max(
            from, best_gap_base + kGapStart + kGapExtension * (static_cast<std::int32_t>(j) - 2));
      }
      row_[j] = from > kNone ? from + char_score(i, j) + bonus_[j] : kNone;
    }
  }
  std::int32_t best = kNone;
  for (std::size_t j = earliest_[m - 1]; j <= latest_[m - 1]; ++j) best = std::max(best, row_[j]);
  return best;
}

// One character: the best single position, found in one pass without buffers.
std::int64_t FuzzyMatcher::score_single(std::string_view choice) {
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
  if (best == kNone) return kNoScore;  // the byte filter let a lone invalid byte through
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
