/*
 * Matches text against glob patterns by following all alternatives of a pattern side by side,
 * without backtracking. Compiling checks the syntax, spells out the braces and turns each
 * alternative into tokens of one Program; an Automaton then walks the text one code point at a
 * time, keeping the set of token positions still possible. Cursors save that set so that a longer
 * text can go on from a shared start, and GlobMachine caches such sets as numbered states with
 * transition tables for ASCII. Text has to be folded the way the pattern was.
 */
#include "kelvo/base/glob.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "kelvo/base/utf8.h"

namespace kelvo::glob {

namespace {

// Expansion caps: a planted pattern must not exhaust the stack or the heap.
constexpr std::size_t kMaxAlternatives = 1024;
constexpr int kMaxBraceDepth = 16;
constexpr std::size_t kMaxBraceGroups = 64;
constexpr std::size_t kMaxFolderRuns = 10;
constexpr std::size_t kMaxExpandedLength = std::size_t{1} << 20;

// Invalid bytes stand for themselves, above every code point.
constexpr char32_t kRawByte = 0x110000;

// Folds one code point, which may come out as several: U+00DF gives two, "ss". Raw bytes and lone
// surrogates pass through unchanged, as does a point the library fails to fold.
void fold_point(char32_t c, std::u32string& out) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  if (c >= kRawByte || U_IS_SURROGATE(c)) {
    out.push_back(c);
    return;
  }
  // Full folding is context free, so folding one code point at a time equals
  // folding the whole text, and needs no heap.
  UChar source[2];
  std::int32_t length = 0;
  UBool error = false;
  U16_APPEND(source, length, 2, static_cast<UChar32>(c), error);
  UChar folded[8];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t count = u_strFoldCase(folded, 8, source, length, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status) || error) {
    out.push_back(c);
    return;
  }
  for (std::int32_t i = 0; i < count;) {
    UChar32 point;
    U16_NEXT(folded, i, count, point);
    out.push_back(static_cast<char32_t>(point));
  }
}

void append_point(char32_t c, bool fold_case, std::u32string& out) {
  if (fold_case)
    fold_point(c, out);
  else
    out.push_back(c);
}

// The pattern's code points, before folding (escapes must be seen first).
std::u32string code_points(std::string_view text) {
  std::u32string out;
  fold_text(text, false, out);
  return out;
}

// The index of the "]" closing the class opened at `open`, or the size.
std::size_t class_end(const std::u32string& pattern, std::size_t open) {
  // A `]` right after the opening, or after its `!` or `^`, is a member and not the end: `[]a]`
  // closes at index 3.
  std::size_t j = open + 1;
  if (j < pattern.size() && (pattern[j] == U'!' || pattern[j] == U'^')) ++j;
  if (j < pattern.size() && pattern[j] == U']') ++j;
  for (; j < pattern.size() && pattern[j] != U']'; ++j)
    if (pattern[j] == U'\\') ++j;
  return std::min(j, pattern.size());
}

// Whether the class opened at `open` and closed at `close` holds a range whose
// ends come in descending order.
bool has_reversed_range(const std::u32string& pattern, std::size_t open, std::size_t close) {
  std::size_t j = open + 1;
  if (pattern[j] == U'!' || pattern[j] == U'^') ++j;
  for (; j < close; ++j) {
    char32_t low = pattern[j];
    if (low == U'\\') low = pattern[++j];
    // A `-` makes a range only with a member after it, so in `[a-]` it stands for itself. In
    // `[z-a]` low is z and high is a, which counts as reversed.
    if (j + 2 < close && pattern[j + 1] == U'-') {
      j += 2;
      const char32_t high = pattern[j] == U'\\' ? pattern[++j] : pattern[j];
      if (high < low) return true;
    }
  }
  return false;
}

// Checks the pattern before anything is expanded or compiled. expand_braces and tokenize step past
// a backslash or into a class without testing for the end of the pattern, so they rely on this
// check having passed.
std::optional<std::string> syntax_error(const std::u32string& pattern, const GlobOptions& options) {
  const bool braces = options.braces;
  int depth = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c == U'\\') {
      if (++i == pattern.size()) return "dangling '\\'";
    } else if (c == U'[') {
      const std::size_t close = class_end(pattern, i);
      if (close == pattern.size()) return "unclosed character class";
      if (options.refuse_reversed_ranges && has_reversed_range(pattern, i, close))
        return "reversed range in character class";
      i = close;
    } else if (braces && c == U'{') {
      // Expansion recurses once per level.
      if (++depth > kMaxBraceDepth) return "alternate groups nested too deeply";
    } else if (braces && c == U'}') {
      if (--depth < 0) return "unopened alternate group";
    }
  }
  if (depth != 0) return "unclosed alternate group";
  if (braces) {
    std::size_t groups = 0, folder_runs = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == U'{') ++groups;
      if (pattern.compare(i, 4, U"/**/") == 0) ++folder_runs;
    }
    if (groups > kMaxBraceGroups || folder_runs > kMaxFolderRuns) return "too many alternatives";
  }
  if (pattern.find(U'\0') != std::u32string::npos) return "NUL byte";
  return std::nullopt;
}

// Every alternative spelled out (the pattern is well formed); false past the caps.
bool expand_braces(const std::u32string& pattern, std::vector<std::u32string>& out,
                   std::size_t& total) {
  // Finds the first group that is neither escaped nor in a class. Each call removes that one group
  // and recurses, so a pattern without any is finished and goes to `out`.
  std::size_t open = std::u32string::npos;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == U'\\') {
      ++i;
    } else if (pattern[i] == U'[') {
      i = class_end(pattern, i);
    } else if (pattern[i] == U'{') {
      open = i;
      break;
    }
  }
  if (open == std::u32string::npos) {
    total += pattern.size();
    if (out.size() >= kMaxAlternatives || total > kMaxExpandedLength) return false;
    out.push_back(pattern);
    return true;
  }
  // Split the group's body at its top-level commas.
  std::vector<std::u32string> parts(1);
  // `{a,b{c,d}}` splits into `a` and `b{c,d}`, since the inner comma sits at depth 1; the next
  // call splits the second part, and the results are a, bc and bd. An empty part stays, so `x{,y}`
  // gives x and xy.
  int depth = 0;
  std::size_t close = open + 1;
  for (; close < pattern.size(); ++close) {
    const char32_t c = pattern[close];
    if (c == U'\\' && close + 1 < pattern.size()) {
      parts.back() += pattern.substr(close, 2);
      ++close;
      continue;
    }
    if (c == U'[') {
      const std::size_t end = class_end(pattern, close);
      parts.back() += pattern.substr(close, end - close + 1);
      close = end;
      continue;
    }
    if (c == U'{') ++depth;
    if (c == U'}' && depth-- == 0) break;
    if (c == U',' && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  const std::u32string head = pattern.substr(0, open);
  const std::u32string tail = pattern.substr(close + 1);
  for (const auto& part : parts)
    if (!expand_braces(head + part + tail, out, total)) return false;
  return true;
}

}  // namespace

// What a token does with the next code point. Star, AnyRun and FolderSkip can also be passed
// without reading anything, which Automaton::add takes care of.
enum class Op : std::uint8_t {
  Literal,
  Any,         // one code point
  Class,       // one code point in (or, negated, out of) the ranges
  Star,        // any run within a folder
  AnyRun,      // any run at all
  FolderSkip,  // "**/": on to the FolderLoop after it, or past that
  FolderLoop,  // any run that ends in "/"
  Accept,      // the end of one alternative
};

struct Token {
  Op op = Op::Literal;
  bool negated = false;
  char32_t ch = 0;
  std::uint32_t first_range = 0;
  std::uint32_t range_count = 0;
};

struct Alternative {
  std::uint32_t begin = 0;   // first token
  std::uint32_t end = 0;     // its Accept token
  std::uint32_t prefix = 0;  // leading literal tokens
  std::uint32_t suffix = 0;  // trailing literal tokens, when not all are literal
};

// All alternatives lie one after another in `tokens`, each closed by its Accept, so an index into
// `tokens` names a position in the whole program. It is filled by Glob::compile or GlobSet::build
// and then shared with copies and cursors, so it must not change afterwards.
struct Program {
  std::vector<Token> tokens;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<Alternative> alternatives;
  bool cross_separator = false;
};

namespace {

void tokenize(const std::u32string& source, const GlobOptions& options, Program& program) {
  auto& tokens = program.tokens;
  Alternative alternative;
  alternative.begin = static_cast<std::uint32_t>(tokens.size());
  auto literal = [&](char32_t c) {
    std::u32string folded;
    append_point(c, options.fold_case, folded);
    for (char32_t point : folded) tokens.push_back({Op::Literal, false, point, 0, 0});
  };
  // A range end must stay one code point. One that folds to several is kept as it is.
  auto folded_single = [&](char32_t c) {
    if (!options.fold_case) return c;
    std::u32string folded;
    fold_point(c, folded);
    return folded.size() == 1 ? folded.front() : c;
  };
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char32_t c = source[i];
    if (c == U'\\') {
      literal(source[++i]);
    } else if (c == U'?') {
      tokens.push_back({Op::Any});
    } else if (c == U'*') {
      std::size_t run_end = i;
      while (run_end < source.size() && source[run_end] == U'*') ++run_end;
      // `**` has its own meaning only when it fills a whole path part; elsewhere, as in `a**b`,
      // the run acts like a single `*`.
      const bool starts_folder = i == 0 || source[i - 1] == U'/';
      const bool ends_folder = run_end == source.size() || source[run_end] == U'/';
      if (run_end - i >= 2 && starts_folder && ends_folder) {
        if (run_end == source.size()) {
          tokens.push_back({Op::AnyRun});
          i = run_end - 1;
        } else {
          tokens.push_back({Op::FolderSkip});
          tokens.push_back({Op::FolderLoop});
          i = run_end;  // the "/" belongs to the run
        }
      } else {
        tokens.push_back({options.cross_separator ? Op::AnyRun : Op::Star});
        i = run_end - 1;
      }
    } else if (c == U'[') {
      const std::size_t close = class_end(source, i);
      Token token{Op::Class};
      token.first_range = static_cast<std::uint32_t>(program.ranges.size());
      std::size_t j = i + 1;
      if (source[j] == U'!' || source[j] == U'^') {
        token.negated = true;
        ++j;
      }
      // Splits ranges by the same rule as has_reversed_range, so the two must stay in step. A
      // leading `]` is read as a member here, because `close` already lies past it.
      for (; j < close; ++j) {
        char32_t low = source[j];
        if (low == U'\\') low = source[++j];
        char32_t high = low;
        if (j + 2 < close && source[j + 1] == U'-') {
          j += 2;
          high = source[j] == U'\\' ? source[++j] : source[j];
        }
        program.ranges.emplace_back(folded_single(low), folded_single(high));
      }
      token.range_count = static_cast<std::uint32_t>(program.ranges.size()) - token.first_range;
      tokens.push_back(token);
      i = close;
    } else {
      literal(c);
    }
  }
  alternative.end = static_cast<std::uint32_t>(tokens.size());
  tokens.push_back({Op::Accept});
  const auto count = alternative.end - alternative.begin;
  while (alternative.prefix < count &&
         tokens[alternative.begin + alternative.prefix].op == Op::Literal)
    ++alternative.prefix;
  // This loop needs no lower bound: the prefix ended at a token that is not a literal, and the
  // loop stops there at the latest.
  if (alternative.prefix < count)
    while (tokens[alternative.end - 1 - alternative.suffix].op == Op::Literal) ++alternative.suffix;
  program.alternatives.push_back(alternative);
}

// Undoes the decoding in fold_text: a raw byte 0xFF was stored as 0x1100FF and comes back as 0xFF.
std::string encode(const std::u32string& points) {
  std::string out;
  for (char32_t c : points) {
    if (c >= kRawByte) {
      out.push_back(static_cast<char>(c - kRawByte));
    } else {
      utf8::append(out, c);
    }
  }
  return out;
}

// Per-thread room for the simulation: the live position lists and a stamp
// per position saying whether it is already in the list being built.
struct Scratch {
  std::vector<std::uint32_t> live, next, stamp;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> starts;  // (text index, position)
  std::uint32_t generation = 0;
  std::u32string folded;

  // Raising the generation empties the set of stamped positions without touching the vector.
  // Stamps start at 0, which is never a generation in use, so when the counter wraps the stamps
  // are cleared and it goes on from 1.
  void fresh_generation(std::size_t positions) {
    if (stamp.size() < positions) stamp.resize(positions, 0);
    if (++generation == 0) {
      std::fill(stamp.begin(), stamp.end(), 0);
      generation = 1;
    }
  }
};

// One room per thread, so a thread may have only one Automaton in use at a time, and a live list
// must be copied before the next one is built.
Scratch& scratch() {
  thread_local Scratch room;
  return room;
}

bool in_class(const Program& program, const Token& token, char32_t c) {
  bool in = false;
  for (std::uint32_t r = 0; r < token.range_count && !in; ++r) {
    const auto& [low, high] = program.ranges[token.first_range + r];
    in = c >= low && c <= high;
  }
  return in != token.negated;
}

bool literals_equal(const Program& program, std::uint32_t first, std::uint32_t count,
                    std::u32string_view text, std::size_t at) {
  for (std::uint32_t k = 0; k < count; ++k)
    if (program.tokens[first + k].ch != text[at + k]) return false;
  return true;
}

// The simulation over the scratch lists: `live` holds the positions reached
// so far, each stamped with the current generation.
class Automaton {
 public:
  Automaton(const Program& program, Scratch& room) : program_(program), room_(room) {
    room_.fresh_generation(program_.tokens.size());
    room_.live.clear();
  }

  // Adds a position and every one reachable from it without reading.
  void add(std::vector<std::uint32_t>& list, std::uint32_t p) {
    // FolderSkip itself is never stored: the loop after it and the token past that take its place.
    // A run is stored and also stepped over, since it may be empty. A position already stamped
    // ends the walk, as its followers were added with it.
    const auto& tokens = program_.tokens;
    while (true) {
      const Op op = tokens[p].op;
      if (op == Op::FolderSkip) {
        insert(list, p + 1);
        p += 2;
        continue;
      }
      if (!insert(list, p)) return;
      if (op == Op::AnyRun && tokens[p + 1].op == Op::Accept) certain_ = true;
      if (op != Op::Star && op != Op::AnyRun) return;
      ++p;
    }
  }
  void start(std::uint32_t p) { add(room_.live, p); }
  // The saved list already holds the positions reachable without reading, so plain inserts do.
  // `certain` is handed over because insert does not work it out.
  void restore(const std::vector<std::uint32_t>& live, bool certain) {
    for (const std::uint32_t p : live) insert(room_.live, p);
    certain_ = certain;
  }

  void step(char32_t c) {
    // `*`, `?` and classes do not read `/` unless cross_separator is set; a negated class is held
    // to this too.
    const bool in_folder = c != U'/' || program_.cross_separator;
    // The stamps now speak for `next`. After the swap they speak for `live` again, which is what
    // lets start() add further positions between steps.
    room_.fresh_generation(program_.tokens.size());
    room_.next.clear();
    for (const std::uint32_t p : room_.live) {
      const Token& token = program_.tokens[p];
      switch (token.op) {
        case Op::Literal:
          if (c == token.ch) add(room_.next, p + 1);
          break;
        case Op::Any:
          if (in_folder) add(room_.next, p + 1);
          break;
        case Op::Class:
          if (in_folder && in_class(program_, token, c)) add(room_.next, p + 1);
          break;
        case Op::Star:
          if (in_folder) add(room_.next, p);
          break;
        case Op::AnyRun:
          add(room_.next, p);
          break;
        case Op::FolderLoop:
          add(room_.next, p);
          if (c == U'/') add(room_.next, p + 1);
          break;
        case Op::FolderSkip:
        case Op::Accept:
          break;
      }
    }
    room_.live.swap(room_.next);
  }
  // Reads `text` unless the outcome is settled earlier.
  void read(std::u32string_view text) {
    for (std::size_t t = 0; t < text.size() && !certain_ && !room_.live.empty(); ++t) step(text[t]);
  }

  bool certain() const { return certain_; }  // a trailing run accepts whatever follows
  bool dead() const { return room_.live.empty(); }
  bool accepts() const {
    return certain_ || std::any_of(room_.live.begin(), room_.live.end(), [&](std::uint32_t p) {
             return program_.tokens[p].op == Op::Accept;
           });
  }
  const std::vector<std::uint32_t>& live() const { return room_.live; }

 private:
  bool insert(std::vector<std::uint32_t>& list, std::uint32_t p) {
    if (room_.stamp[p] == room_.generation) return false;
    room_.stamp[p] = room_.generation;
    list.push_back(p);
    return true;
  }

  const Program& program_;
  Scratch& room_;
  bool certain_ = false;
};

bool run(const Program& program, std::u32string_view text) {
  Scratch& room = scratch();
  // Alternatives whose literal ends cannot fit are never started; the others
  // start after their literal prefix.
  room.starts.clear();
  for (const Alternative& alternative : program.alternatives) {
    const std::uint32_t count = alternative.end - alternative.begin;
    if (text.size() < alternative.prefix + alternative.suffix) continue;
    if (!literals_equal(program, alternative.begin, alternative.prefix, text, 0)) continue;
    if (alternative.prefix == count) {
      if (text.size() == count) return true;
      continue;
    }
    if (!literals_equal(program, alternative.end - alternative.suffix, alternative.suffix, text,
                        text.size() - alternative.suffix))
      continue;
    room.starts.emplace_back(alternative.prefix, alternative.begin + alternative.prefix);
  }
  if (room.starts.empty()) return false;
  // Sorted by text index, so one pass over the text can start each alternative when its turn
  // comes.
  std::sort(room.starts.begin(), room.starts.end());

  Automaton automaton(program, room);
  std::size_t next_start = 0;
  for (std::size_t t = 0;; ++t) {
    // Comes before the checks for certainty and the end of the text, because an alternative may
    // start at the very end: `a*` on the text `a` starts at index 1.
    while (next_start < room.starts.size() && room.starts[next_start].first == t)
      automaton.start(room.starts[next_start++].second);
    if (automaton.certain()) return true;
    if (t == text.size()) break;
    if (automaton.dead()) {
      if (next_start == room.starts.size()) return false;
      continue;
    }
    automaton.step(text[t]);
  }
  return automaton.accepts();
}

bool run_on_text(const Program& program, bool fold_case, std::string_view text) {
  std::u32string& folded = scratch().folded;
  folded.clear();
  fold_text(text, fold_case, folded);
  return run(program, folded);
}

}  // namespace

void fold_text(std::string_view text, bool fold_case, std::u32string& out) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(fold_case && byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      ++at;
    } else if (auto point = utf8::decode(text, at)) {
      append_point(point->value, fold_case, out);
      at += point->length;
    } else {
      out.push_back(kRawByte + byte);
      ++at;
    }
  }
}

kelvo::Expected<Glob, std::string> Glob::compile(std::string_view pattern, GlobOptions options) {
  const std::u32string points = code_points(pattern);
  if (auto error = syntax_error(points, options)) return kelvo::Unexpected(*error);
  std::vector<std::u32string> alternatives;
  if (options.braces) {
    std::size_t total = 0;
    if (!expand_braces(points, alternatives, total))
      return kelvo::Unexpected(std::string("too many alternatives"));
  } else {
    alternatives.push_back(points);
  }
  auto program = std::make_shared<Program>();
  program->cross_separator = options.cross_separator;
  for (const auto& alternative : alternatives) tokenize(alternative, options, *program);
  Glob glob;
  glob.options_ = options;
  // `literal_` is the plain text of a pattern without wildcards, escapes removed: `a\*b` gives
  // `a*b`. With case folding on, several texts can match, so it is left alone.
  if (!options.fold_case && program->alternatives.size() == 1) {
    const Alternative& only = program->alternatives.front();
    if (only.prefix == only.end - only.begin) {
      std::u32string text;
      for (std::uint32_t p = only.begin; p < only.end; ++p) text.push_back(program->tokens[p].ch);
      glob.literal_ = encode(text);
    }
  }
  glob.program_ = std::move(program);
  return glob;
}

bool Glob::matches(std::string_view text) const {
  return program_ && run_on_text(*program_, options_.fold_case, text);
}

bool Glob::matches_folded(std::u32string_view folded) const {
  return program_ && run(*program_, folded);
}

GlobCursor Glob::cursor(std::u32string_view folded) const {
  GlobCursor out;
  if (!program_) return out;
  out.program_ = program_;
  Automaton automaton(*program_, scratch());
  // Starts at the first token of each alternative, not behind the literal prefix as run() does:
  // `folded` may be just the beginning of a text, too short for the prefix and suffix checks.
  for (const Alternative& alternative : program_->alternatives) automaton.start(alternative.begin);
  automaton.read(folded);
  out.live_ = automaton.live();
  out.certain_ = automaton.certain();
  return out;
}

GlobCursor GlobSet::cursor(std::u32string_view folded) const {
  if (count_ == 0) return {};
  Glob as_one;
  as_one.program_ = program_;
  return as_one.cursor(folded);
}

GlobCursor GlobCursor::advanced(std::u32string_view folded) const {
  GlobCursor out;
  if (dead()) return out;
  out.program_ = program_;
  Automaton automaton(*program_, scratch());
  automaton.restore(live_, certain_);
  automaton.read(folded);
  out.live_ = automaton.live();
  out.certain_ = automaton.certain();
  return out;
}

bool GlobCursor::matches(std::u32string_view folded) const {
  if (dead()) return false;
  if (certain_) return true;
  Automaton automaton(*program_, scratch());
  automaton.restore(live_, certain_);
  automaton.read(folded);
  return automaton.accepts();
}

kelvo::Expected<GlobSet, std::string> GlobSet::build(const std::vector<Glob>& globs) {
  GlobSet set;
  if (globs.empty()) return set;
  set.options_ = globs.front().options_;
  auto program = std::make_shared<Program>();
  program->cross_separator = set.options_.cross_separator;
  for (const Glob& glob : globs) {
    if (!glob.program_) continue;
    // One program has one cross_separator flag, and the text is folded once for the whole set, so
    // the globs must agree on both.
    if (glob.options_.cross_separator != set.options_.cross_separator ||
        glob.options_.fold_case != set.options_.fold_case)
      return kelvo::Unexpected(std::string("globs of different dialects in one set"));
    const Program& part = *glob.program_;
    const auto token_offset = static_cast<std::uint32_t>(program->tokens.size());
    const auto range_offset = static_cast<std::uint32_t>(program->ranges.size());
    // Token and range indexes are relative to their own program and move by what is already there.
    // If the first glob took 5 tokens, as `a*.c` does, the second one's begin of 0 becomes 5.
    for (Token token : part.tokens) {
      token.first_range += range_offset;
      program->tokens.push_back(token);
    }
    program->ranges.insert(program->ranges.end(), part.ranges.begin(), part.ranges.end());
    for (Alternative alternative : part.alternatives) {
      alternative.begin += token_offset;
      alternative.end += token_offset;
      program->alternatives.push_back(alternative);
    }
  }
  set.program_ = std::move(program);
  // Counts the skipped globs too. A non-zero count therefore means that `program_` is set, which
  // the matching methods rely on.
  set.count_ = globs.size();
  return set;
}

bool GlobSet::matches(std::string_view text) const {
  return count_ != 0 && run_on_text(*program_, options_.fold_case, text);
}

bool GlobSet::matches_folded(std::u32string_view folded) const {
  return count_ != 0 && run(*program_, folded);
}

namespace {

// Numbers are handed out across all machines, so a cursor's state number cannot be taken for one
// of another machine. They begin at 1 because 0 marks a machine that has no states yet.
std::uint64_t fresh_epoch() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Bounds the positions all states of one machine keep together.
constexpr std::size_t kMachinePositionLimit = std::size_t{1} << 20;

}  // namespace

// Positions are indexes into this program's tokens, so cursors handed to the machine must come
// from the same program.
GlobMachine::GlobMachine(const GlobCursor& start, std::size_t state_limit)
    : program_(start.program_), state_limit_(std::max<std::size_t>(state_limit, 1)) {}

// Finds or creates the state for a set of positions. Sorting makes the key independent of the
// order in which they were reached: 7 and 3 without certainty give the key 3, 7, 0. When a limit
// is hit, all states are dropped and a new epoch begins, which makes every earlier state number
// stale.
std::uint32_t GlobMachine::intern(std::vector<std::uint32_t> live, bool certain) {
  std::sort(live.begin(), live.end());
  std::u32string key(live.begin(), live.end());
  key.push_back(certain ? 1 : 0);
  if (epoch_ != 0)
    if (auto found = index_.find(key); found != index_.end()) return found->second;
  if (epoch_ == 0 || states_.size() >= state_limit_ ||
      positions_ + live.size() > kMachinePositionLimit) {
    states_.clear();
    tables_.clear();
    index_.clear();
    positions_ = 0;
    epoch_ = fresh_epoch();
  }
  State state;
  state.certain = certain;
  state.accepts = certain || std::any_of(live.begin(), live.end(), [&](std::uint32_t p) {
                    return program_->tokens[p].op == Op::Accept;
                  });
  positions_ += live.size();
  state.live = std::move(live);
  const auto id = static_cast<std::uint32_t>(states_.size());
  states_.push_back(std::move(state));
  index_.emplace(std::move(key), id);
  return id;
}

std::uint32_t GlobMachine::state_of(const GlobCursor& at) {
  // The state number counts only in the epoch it was made in; otherwise the cursor's saved
  // positions are looked up again.
  if (at.epoch_ == epoch_ && epoch_ != 0) return at.state_;
  return intern(at.live_, at.certain_);
}

std::uint32_t GlobMachine::step(std::uint32_t from, char32_t c) {
  Automaton automaton(*program_, scratch());
  // read() stops at a certain state, so `from` is not certain here.
  automaton.restore(states_[from].live, false);
  automaton.step(c);
  return intern(automaton.live(), automaton.certain());
}

std::uint32_t GlobMachine::read(std::uint32_t state, std::u32string_view folded) {
  for (const char32_t c : folded) {
    const State& here = states_[state];
    if (here.certain || here.live.empty()) break;
    if (c < 128 && here.table != kNoTable) {
      const std::uint32_t known = tables_[here.table][c];
      if (known != kUnknown) {
        state = known;
        continue;
      }
    }
    // step() may add or flush states, so the `here` reference is not used after it, and the old
    // `state` number counts only if the epoch is unchanged. After a flush the transition is not
    // cached, but `next` is valid in the new epoch.
    const std::uint64_t epoch = epoch_;
    const std::uint32_t next = step(state, c);
    if (c < 128 && epoch == epoch_) {
      State& from = states_[state];
      if (from.table == kNoTable) {
        from.table = static_cast<std::uint32_t>(tables_.size());
        tables_.emplace_back().fill(kUnknown);
      }
      tables_[from.table][c] = next;
    }
    state = next;
  }
  return state;
}

bool GlobMachine::matches(const GlobCursor& at, std::u32string_view folded) {
  if (at.dead()) return false;
  if (at.certain_) return true;
  return states_[read(state_of(at), folded)].accepts;
}

GlobCursor GlobMachine::advanced(const GlobCursor& at, std::u32string_view folded) {
  GlobCursor out;
  if (at.dead()) return out;
  out.program_ = program_;
  if (at.certain_) {
    out.certain_ = true;
    return out;
  }
  const std::uint32_t state = read(state_of(at), folded);
  // The positions go along with the state number, so the cursor stays usable after a flush.
  out.live_ = states_[state].live;
  out.certain_ = states_[state].certain;
  out.state_ = state;
  out.epoch_ = epoch_;
  return out;
}

}  // namespace kelvo::glob
