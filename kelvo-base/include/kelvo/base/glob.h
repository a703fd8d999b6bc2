#pragma once
// The project's one glob engine. Syntax: "*" (any run), "?" (any one code
// point), "[...]" classes ("!" or "^" negates, "a-z" ranges, a leading "]"
// is literal), "\" escaping the next character, and "**" as a whole path
// component: "**/" stands for no folder or any folders, a trailing "**" for
// everything below. "{a,b}" alternatives when asked for, expanded up front
// under fixed caps. The dialects differ by options: whether "*", "?" and
// classes also match "/", and whether letters compare by Unicode case
// folding.
//
// Matching simulates the pattern as an automaton, tracking the set of live
// pattern positions, so one test costs at most pattern x text length and
// never gives up early. A compiled glob is immutable and shareable between
// threads; matching uses per-thread scratch space and allocates nothing once
// that has grown to the largest pattern and text seen. A walk that tests many
// names below the same folders uses a GlobMachine, which remembers the steps
// it has taken.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::glob {

struct GlobOptions {
  bool cross_separator = false;         // "*", "?" and classes also match "/"
  bool fold_case = false;               // full Unicode case folding of pattern and text
  bool braces = false;                  // "{a,b}" alternatives; else "{" and "}" are literal
  bool refuse_reversed_ranges = false;  // "[z-a]" is an error, not a class matching nothing
};

// Appends `text` as matching compares it: code points, each invalid byte
// standing for itself, folded when `fold_case` is set (ASCII without ICU).
// Lets a caller fold a path once and test it against several globs, or fold
// a folder once and append each entry's name.
void fold_text(std::string_view text, bool fold_case, std::u32string& out);

struct Program;

// A glob part-way through a text, so a walk can match a folder's path once
// and then only each entry's name from there.
class GlobCursor {
 public:
  // Whether the text read so far followed by `folded` matches.
  bool matches(std::u32string_view folded) const;
  GlobCursor advanced(std::u32string_view folded) const;
  // No continuation can match.
  bool dead() const { return live_.empty() && !certain_; }

 private:
  friend class Glob;
  friend class GlobSet;
  friend class GlobMachine;
  std::shared_ptr<const Program> program_;
  std::vector<std::uint32_t> live_;
  bool certain_ = false;  // every continuation matches
  // The machine state these positions are, while `epoch_` is that machine's.
  std::uint32_t state_ = 0;
  std::uint64_t epoch_ = 0;
};

class Glob {
 public:
  Glob() = default;  // matches nothing
  // The error is a short reason ("unclosed character class", "too many
  // alternatives", ...).
  static kelvo::Expected<Glob, std::string> compile(std::string_view pattern,
                                                    GlobOptions options = {});

  bool matches(std::string_view text) const;
  // `folded` as fold_text gives it with this glob's fold_case.
  bool matches_folded(std::u32string_view folded) const;
  // The glob after reading `folded`, a leading part of the texts to test.
  GlobCursor cursor(std::u32string_view folded) const;

  const GlobOptions& options() const { return options_; }
  // The one text a pattern without wildcards matches (not when folding).
  const std::optional<std::string>& literal() const { return literal_; }

 private:
  friend class GlobSet;
  std::shared_ptr<const Program> program_;
  GlobOptions options_;
  std::optional<std::string> literal_;
};

// Several globs of one dialect tested in a single pass over the text.
class GlobSet {
 public:
  GlobSet() = default;
  // Globs with other options than the first one's are refused.
  static kelvo::Expected<GlobSet, std::string> build(const std::vector<Glob>& globs);

  bool empty() const { return count_ == 0; }
  bool matches(std::string_view text) const;
  bool matches_folded(std::u32string_view folded) const;
  bool fold_case() const { return options_.fold_case; }
  // The set after reading `folded`: a cursor matches when any member would.
  GlobCursor cursor(std::u32string_view folded) const;

 private:
  std::shared_ptr<const Program> program_;
  GlobOptions options_;
  std::size_t count_ = 0;
};

// Cursors of one glob or set, stepped through states made deterministic as
// they are met: each set of live positions read into becomes a state, and
// each step from one on an ASCII code point is kept, so a walk testing many
// names pays the automaton once per new state instead of per character.
// Answers exactly as the cursor's own matches and advanced. It holds what it
// learnt: one machine serves one thread, and its memory is bounded (past the
// bound it forgets everything and learns again).
class GlobMachine {
 public:
  GlobMachine() = default;
  // `state_limit` bounds the states kept before it starts over.
  explicit GlobMachine(const GlobCursor& start, std::size_t state_limit = 4096);

  bool matches(const GlobCursor& at, std::u32string_view folded);
  GlobCursor advanced(const GlobCursor& at, std::u32string_view folded);

 private:
  struct State {
    std::vector<std::uint32_t> live;
    bool certain = false;
    bool accepts = false;
    std::uint32_t table = kNoTable;  // index into tables_
  };
  static constexpr std::uint32_t kNoTable = 0xFFFFFFFF;
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
  using Table = std::array<std::uint32_t, 128>;

  std::uint32_t state_of(const GlobCursor& at);
  // The state of these positions, made when new; a full machine starts over
  // first, so only the state answered stays valid.
  std::uint32_t intern(std::vector<std::uint32_t> live, bool certain);
  std::uint32_t step(std::uint32_t from, char32_t c);
  std::uint32_t read(std::uint32_t state, std::u32string_view folded);

  std::shared_ptr<const Program> program_;
  std::size_t state_limit_ = 0;
  std::size_t positions_ = 0;  // kept in all states together
  std::uint64_t epoch_ = 0;    // unique among all machines; a cursor's state is valid in it
  std::vector<State> states_;
  std::vector<Table> tables_;
  std::unordered_map<std::u32string, std::uint32_t> index_;  // positions, then certain
};

}  // namespace kelvo::glob
