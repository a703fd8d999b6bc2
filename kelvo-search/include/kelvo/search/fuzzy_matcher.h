#pragma once
// The fuzzy matcher of the launcher's search: a skim-style local alignment of
// a pattern against a choice, compared as Unicode scalar values, where an
// ASCII letter matches either case of itself and every other character
// matches only itself.
//
// Score of an alignment (pattern characters at choice positions j0 < j1 < ...):
//   every matched character   kMatch + its position bonus (+ kCaseMismatch when
//                             the cases differ); the first pattern character's
//                             bonus counts kFirstCharMultiplier times
//   directly after the previous matched character   + kConsecutive
//   a gap of g > 0 skipped characters between two matches
//                             kGapStart + (g - 1) * kGapExtension
// Characters before the first and after the last match cost nothing. The
// position bonus is kHead for the first character and after a space or one of
// ( ) / [ \ ] { | }, kBreak after any other ASCII punctuation, kCamel for a
// capital ASCII letter after a digit, a small letter or a non-ASCII character.
// The answer is the best alignment's score.
//
// Cost: O(n + m) to decode and to bound the alignment window, then the exact
// search over at most kMaxCells (pattern character, choice position) pairs.
// A pair larger than that is scored on the greedy alignment ending at the
// earliest possible place instead (O(n + m)), so no input can stall a search.
// A choice of at most 64 bytes, the usual name, is not decoded: each pattern
// character's places are found as bits, for all of its bytes at once, and the
// exact search visits only those.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::search {

// A choice prepared for many patterns: each character's place, folded form
// and position bonus, grouped by folded character, so that a pattern visits
// only the places where its characters occur.
class PreparedChoice {
 public:
  explicit PreparedChoice(std::string_view text);

  std::string_view text() const { return text_; }
  // The kinds of byte the text holds (see the Classifier's prefilter): a
  // pattern with a kind the text lacks cannot match it.
  std::uint64_t byte_kinds() const { return byte_kinds_; }

  // What fuzzy_match scores each one-character pattern that matches the
  // text, per folded character present: the pattern written as the folded
  // character, and written as its capital (meaningful for small ASCII
  // letters only). An index of many choices answers such patterns from
  // these. The later scores are the best a character after a pattern's
  // first adds at one place, before its consecutive bonus or gap cost.
  // `occurrences` counts the folded character's places in the text.
  struct OneCharScores {
    char32_t folded;
    std::int32_t as_folded;
    std::int32_t as_capital;
    std::int32_t later_as_folded;
    std::int32_t later_as_capital;
    std::uint32_t occurrences;
  };
  std::vector<OneCharScores> one_char_scores() const;

  // What fuzzy_match scores the consecutive alignment of a two-character
  // pattern at each place where two characters stand side by side, in text
  // order, by their folded forms; the best over a pair's places is that
  // pattern's best consecutive score. `score` is indexed by case_index: each
  // character written as its folded form or as its capital. Every other
  // alignment of such a pattern leaves a gap, and so scores at most the first
  // character's one-character score plus the second's later score plus
  // kGapStart.
  struct PairScores {
    char32_t first;
    char32_t second;
    std::array<std::int32_t, 4> score;
    static std::size_t case_index(bool first_as_capital, bool second_as_capital) {
      return (first_as_capital ? 2 : 0) + (second_as_capital ? 1 : 0);
    }
  };
  std::vector<PairScores> pair_scores() const;

 private:
  friend class FuzzyMatcher;
  struct Place {
    char32_t folded;
    std::uint32_t position;  // in characters
    char32_t original;
    std::int32_t bonus;
  };
  std::string text_;
  std::uint64_t byte_kinds_ = 0;
  std::size_t size_ = 0;       // characters
  std::vector<Place> places_;  // by folded character, then position
  // The ASCII characters' runs come first in places_; a set bit per folded
  // ASCII character present, and where each present one's run starts (the
  // last entry ends the ASCII runs), find a run without searching.
  std::array<std::uint64_t, 2> ascii_present_{};
  std::size_t ascii_low_count_ = 0;  // characters present below 64
  std::vector<std::uint32_t> ascii_runs_;
  // Per ASCII run, what a score bound reads of it: its two best place
  // bonuses (a character the pattern repeats takes two places), and whether
  // a place holds the folded form, or the capital, as written.
  struct RunSummary {
    std::int8_t best_bonus = 0;
    std::int8_t second_bonus = 0;
    bool has_folded = false;
    bool has_capital = false;
  };
  std::vector<RunSummary> ascii_summaries_;
};

// A character of a pattern, as the matcher compares it.
struct PatternChar {
  char32_t folded;
  bool as_capital;  // an ASCII capital, whose folded form is its small letter
};

class FuzzyMatcher {
 public:
  static constexpr std::int32_t kMatch = 16;
  static constexpr std::int32_t kGapStart = -3;
  static constexpr std::int32_t kGapExtension = -1;
  static constexpr std::int32_t kFirstCharMultiplier = 2;
  static constexpr std::int32_t kHead = 8;
  static constexpr std::int32_t kBreak = 7;
  static constexpr std::int32_t kCamel = 6;
  static constexpr std::int32_t kConsecutive = 4;
  static constexpr std::int32_t kCaseMismatch = -2;
  static constexpr std::size_t kMaxCells = std::size_t{1} << 17;

  // Work done so far, for tests of the cost bound and for benchmarks.
  struct Stats {
    std::uint64_t calls = 0;
    std::uint64_t cells = 0;             // alignment pairs evaluated
    std::uint64_t greedy_fallbacks = 0;  // calls over kMaxCells
  };

  // No value when the pattern's characters do not all occur in the choice in
  // order. An empty pattern matches everything with score 0.
  std::optional<std::int64_t> fuzzy_match(std::string_view choice, std::string_view pattern) {
    // Built here rather than returned from the call: g++ 12 passes an
    // optional back through memory, with a narrow write and a wide read,
    // and the read then waits for the write to retire.
    const std::int64_t score = score_text(choice, pattern);
    if (score == kNoScore) return std::nullopt;
    return score;
  }
  // Whether fuzzy_match would answer a score, without computing it: for a
  // well-formed pattern one pass over the choice's bytes decides.
  bool is_match(std::string_view choice, std::string_view pattern);
  // The same answer as fuzzy_match(choice.text(), pattern).
  std::optional<std::int64_t> fuzzy_match(const PreparedChoice& choice, std::string_view pattern);
  bool is_match(const PreparedChoice& choice, std::string_view pattern);
  // At least fuzzy_match(choice, pattern) whenever that matches, from each
  // pattern character's best place bonus alone, without aligning; no value
  // when some pattern character does not occur in the choice at all. Lets a
  // caller that keeps only the best few skip the exact search of a choice
  // that cannot reach them.
  std::optional<std::int64_t> score_bound(const PreparedChoice& choice, std::string_view pattern);

  const Stats& stats() const { return stats_; }

  // The pattern's characters, decoded as fuzzy_match decodes them.
  static std::vector<PatternChar> pattern_chars(std::string_view pattern);

 private:
  static constexpr std::int64_t kNoScore = std::numeric_limits<std::int64_t>::min();
  std::int64_t score_text(std::string_view choice, std::string_view pattern);
  std::int64_t score_with_new_pattern(std::string_view choice, std::string_view pattern);
  std::int64_t score_with_pattern(std::string_view choice);
  std::int64_t score_long(std::string_view choice);
  bool is_current_pattern(std::string_view pattern) const;
  void set_pattern(std::string_view pattern);
  void decode_pattern(std::string_view pattern);
  std::optional<std::int64_t> score_places(const PreparedChoice& choice);
  static std::span<const PreparedChoice::Place> places_of(const PreparedChoice& choice,
                                                          char32_t folded);
  bool bound_window();
  std::int64_t score_single(std::string_view choice);
  template <std::size_t kCapacity>
  std::int64_t match_short(std::string_view choice);
  std::int64_t score_short(std::string_view choice, bool has_non_ascii);
  template <typename NextPlace>
  void extend_alignments(NextPlace next_place);
  std::int64_t score_exact();
  std::int64_t score_greedy();

  Stats stats_;
  // Buffers reused across calls: one matcher serves a whole search, whose
  // pattern is decoded once.
  std::string pattern_text_;
  std::array<std::uint64_t, 2> pattern_head_{};  // its bytes, when 16 at most, for comparing
  std::u32string pattern_;
  std::u32string pattern_folded_;  // ASCII capitals as small letters
  // Per character, how often its folded form came before it in the pattern
  // (ASCII only; at most 255).
  std::vector<std::uint8_t> pattern_repeats_;
  std::vector<std::string> pattern_units_;  // each character's UTF-8 bytes
  // The same, as the short-choice search compares them: an ASCII letter as
  // its small form, in either case. The first byte, and the case bit that
  // comparing it ignores (none for other characters), are repeated across a
  // comparison's width once here rather than for every choice.
  struct CharBytes {
    std::array<unsigned char, 16> first_spread;
    std::array<unsigned char, 16> fold_spread;
    std::array<unsigned char, 4> bytes;
    std::uint8_t size;
    bool either_case;
  };
  std::vector<CharBytes> pattern_bytes_;
  bool pattern_well_formed_ = true;
  std::uint64_t pattern_byte_kinds_ = 0;
  std::u32string choice_;
  std::vector<std::uint32_t> earliest_;  // per pattern character
  std::vector<std::uint32_t> latest_;
  std::vector<std::int32_t> bonus_;  // per choice position
  // Per pattern character, its places in a choice of at most 64 bytes, a bit
  // per byte; such a choice matches no more characters than that.
  std::array<std::uint64_t, 64> short_places_{};
  std::vector<std::int32_t> previous_row_;
  std::vector<std::int32_t> row_;
  struct Cell {
    std::uint32_t position;
    std::int32_t score;
  };
  std::vector<Cell> previous_cells_;  // one pattern character's alignments
  std::vector<Cell> cells_;
};

}  // namespace kelvo::search
