/*
 * Compiles glob patterns under several option sets and checks what they match, what they refuse
 * and that long inputs stay affordable. Glob::compile returns a glob or a reason, and a glob
 * answers for a whole text or through cursors that take the text in pieces; GlobSet and
 * GlobMachine have to give the same answers. Reference, a small recursive matcher, supplies the
 * expected result for random patterns. It relies on a pattern having compiled first, because it
 * does not check the syntax.
 */
#include "kelvo/base/glob.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kelvo::glob {
namespace {

constexpr GlobOptions kFolders{};
constexpr GlobOptions kCrossing{.cross_separator = true};
// The set test compiles its patterns with this one, so there a star crosses folders, case is
// ignored and braces expand.
constexpr GlobOptions kScope{.cross_separator = true, .fold_case = true, .braces = true};
constexpr GlobOptions kBraces{.braces = true};
constexpr GlobOptions kFolded{.fold_case = true};

TEST(GlobTest, MatchesTheCaseTable) {
  struct Case {
    const char* pattern;
    GlobOptions options;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      // Wildcards stop at "/" unless they may cross it.
      {"*.md", kFolders, "notes.md", true},
      {"*.md", kFolders, "a/notes.md", false},
      {"*.md", kCrossing, "a/notes.md", true},
      {"a?c", kFolders, "a/c", false},
      {"a?c", kCrossing, "a/c", true},
      {"a[/]c", kFolders, "a/c", false},
      {"a[/]c", kCrossing, "a/c", true},
      {"*", kFolders, ".hidden", true},
      {"", kFolders, "", true},
      {"", kFolders, "x", false},
      // "**" as a whole component: no folder or any folders.
      {"a/**/b", kFolders, "a/b", true},
      {"a/**/b", kFolders, "a/x/y/b", true},
      {"a/**/b", kFolders, "a/xb", false},
      {"**/b", kFolders, "b", true},
      {"**/b", kFolders, "x/y/b", true},
      {"a/**", kFolders, "a/x/y", true},
      {"a/**", kFolders, "a", false},
      {"**", kFolders, "x/y", true},
      {"a**b", kFolders, "a/b", false},
      {"a**b", kFolders, "axxb", true},
      {"/x/**/*.pdf", kScope, "/x/a.pdf", true},
      {"/x/**/*.pdf", kScope, "/x/a/b/C.PDF", true},
      {"/x/**/*.pdf", kScope, "/y/a.pdf", false},
      // Classes: ranges, negation, a leading "]", escapes.
      {"[a-c]x", kFolders, "bx", true},
      {"[a-c]x", kFolders, "dx", false},
      {"[!a-c]x", kFolders, "dx", true},
      {"[^a-c]x", kFolders, "ax", false},
      {"[]]", kFolders, "]", true},
      {"[!]]", kFolders, "]", false},
      {"[a\\]]", kFolders, "]", true},
      {"[a-]", kFolders, "-", true},
      // Escapes make wildcards literal.
      {"lit\\*", kFolders, "lit*", true},
      {"lit\\*", kFolders, "litx", false},
      {"\\[a]", kFolders, "[a]", true},
      // Braces only when asked for, classes and escapes inside them kept.
      {"{a,b}.txt", kFolders, "{a,b}.txt", true},
      {"{a,b}.txt", kBraces, "b.txt", true},
      {"{a,b}.txt", kBraces, "c.txt", false},
      {"x{a,{b,c}d}", kBraces, "xcd", true},
      {"x{[,],\\,}", kBraces, "x,", true},
      {"x{,y}", kBraces, "x", true},
      // Case folding: ASCII, full Unicode folding, ranges folded too.
      {"*.MD", kFolded, "a.md", true},
      {"*.md", kFolders, "a.MD", false},
      {"[A-C]", kFolded, "b", true},
      {"STRASSE", kFolded, "stra\u00dfe", true},
      {"\u00c9t\u00e9", kFolded, "\u00e9T\u00c9", true},
      {"k", kFolded, "\u212a", true},  // the Kelvin sign folds to "k"
      // Invalid bytes stand for themselves, one per "?".
      {"a?b", kFolders,
       "a\xff"
       "b",
       true},
      {"a\xff", kFolders, "a\xff", true},
      {"a\xff", kFolders, "a\xfe", false},
  };
  for (const Case& c : cases) {
    auto glob = Glob::compile(c.pattern, c.options);
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(GlobTest, RefusesMalformedPatternsAndExpansionBombs) {
  auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Several caps are at work. Seventeen nested groups are too deep. Eleven {a,b} groups would give
  // 2^11 = 2048 alternatives. Ten give 1024, which passes alone but not with 2,000 more characters
  // in each, so the expanded size counts too. Sixty-five {a} groups are refused although they
  // expand to a single text.
  const struct {
    std::string pattern;
    GlobOptions options;
    const char* reason;
  } cases[] = {
      {"a\\", kFolders, "dangling '\\'"},
      {"a[bc", kFolders, "unclosed character class"},
      {"[\\]", kFolders, "unclosed character class"},
      {"a{b", kBraces, "unclosed alternate group"},
      {"a}b", kBraces, "unopened alternate group"},
      {std::string("a\0b", 3), kFolders, "NUL byte"},
      {repeated("{", 17) + repeated("}", 17), kBraces, "alternate groups nested too deeply"},
      {repeated("{a}", 65), kBraces, "too many alternatives"},
      {"/x" + repeated("/**", 11) + "/y", kScope, "too many alternatives"},
      {repeated("{a,b}", 11), kBraces, "too many alternatives"},
      {repeated("{a,b}", 10) + std::string(2'000, 'x'), kBraces, "too many alternatives"},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern, c.options);
    // Cut to 20 characters, as some of the patterns run to thousands.
    ASSERT_FALSE(glob) << c.pattern.substr(0, 20);
    EXPECT_EQ(glob.error(), c.reason) << c.pattern.substr(0, 20);
  }
  // Just inside the caps, and braces as plain text when not asked for.
  EXPECT_TRUE(Glob::compile(repeated("{", 16) + repeated("}", 16), kBraces));
  // The allowed neighbours of the refused cases: 16 nested groups against 17, and 10 repeats
  // against 11. They have to move together with the caps.
  EXPECT_TRUE(Glob::compile(repeated("{a,b}", 10), kBraces));
  EXPECT_TRUE(Glob::compile("/x" + repeated("/**", 10) + "/y", kScope));
  EXPECT_TRUE(Glob::compile("a}{b", kFolders));
}

TEST(GlobTest, TracksLivePositionsInsteadOfBacktracking) {
  // Backtracking would try every split of the text among the stars.
  std::string stars;
  // The pattern asks for 1,000 letters a with anything between them. With 2,000 letters and no
  // final b there is no match, and the ways to spread the stars are far too many to try one by
  // one.
  for (int i = 0; i < 1'000; ++i) stars += "*a";
  for (const GlobOptions options : {kFolders, kCrossing}) {
    auto glob = Glob::compile(stars + "b", options);
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->matches(std::string(2'000, 'a')));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // g++ 12 false positive (GCC bug 109299)
#pragma GCC diagnostic ignored "-Wstringop-overflow"
    // Of the 1,200 letters 1,000 meet the literals, the stars take up the other 200, and the b
    // ends the text.
    EXPECT_TRUE(glob->matches(std::string(1'200, 'a') + "b"));
#pragma GCC diagnostic pop
  }
  // Within one component the stars need 1,000 letters, and each folder in the text has a single
  // one, so neither of the folder wildcards finds a place to stop.
  auto folders = Glob::compile("**/" + stars + "/**/x", kFolders);
  ASSERT_TRUE(folders);
  std::string deep;
  for (int i = 0; i < 1'000; ++i) deep += "a/";
  EXPECT_FALSE(folders->matches(deep + "x"));
}

TEST(GlobTest, ReportsLiteralsOnlyForPlainPatterns) {
  // The literal is the text to match, with the escape already taken out.
  EXPECT_EQ(Glob::compile("a\\*b", kFolders)->literal(), "a*b");
  EXPECT_EQ(Glob::compile("caf\u00e9\xff", kFolders)->literal(), "caf\u00e9\xff");
  EXPECT_FALSE(Glob::compile("a*", kFolders)->literal());
  // A folded pattern is no literal even without wildcards, since "ABC" would match it as well.
  EXPECT_FALSE(Glob::compile("abc", kFolded)->literal());
  EXPECT_FALSE(Glob::compile("{a,b}", kBraces)->literal());
}

TEST(GlobTest, SetMatchesAnyMemberInOnePass) {
  std::vector<Glob> globs;
  for (const char* pattern : {"/home/me/Notes/**/*.md", "/home/me/Downloads/*", "/tmp/{a,b}"})
    globs.push_back(Glob::compile(pattern, kScope).value());
  auto set = GlobSet::build(globs);
  ASSERT_TRUE(set);
  // One case leans on folding (notes for Notes, MD for md) and one on crossing, where a single
  // star takes "a/b".
  for (const auto& [text, matches] : std::vector<std::pair<std::string, bool>>{
           {"/home/me/notes/x/y.MD", true},
           {"/home/me/Downloads/a/b", true},
           {"/tmp/b", true},
           {"/tmp/c", false},
           {"/home/me/Other/x.md", false},
       }) {
    EXPECT_EQ(set->matches(text), matches) << text;
    std::u32string folded;
    // matches_folded does no folding itself, so the text has to be folded here in the way the
    // patterns were compiled.
    fold_text(text, true, folded);
    EXPECT_EQ(set->matches_folded(folded), matches) << text;
  }
  // An empty set matches nothing, not even the empty text.
  EXPECT_FALSE(GlobSet{}.matches(""));
  // This glob was compiled with other options than the rest, and a set refuses the mixture.
  globs.push_back(Glob::compile("x", kFolders).value());
  EXPECT_FALSE(GlobSet::build(globs));
}

// A plain backtracking matcher of the same dialect, over ASCII.
class Reference {
 public:
  // The pattern must be one that Glob::compile accepted. The code below reads past a backslash and
  // looks for a closing bracket without testing for the end.
  Reference(std::string pattern, GlobOptions options)
      : pattern_(std::move(pattern)), options_(options) {}

  bool matches(const std::string& text) {
    text_ = text;
    if (options_.fold_case) {
      // Folding the pattern in place covers the ends of class ranges too, so [A-B] is tried as
      // [a-b]. Doing it again on a later call changes nothing.
      for (char& c : pattern_) c = lower(c);
      for (char& c : text_) c = lower(c);
    }
    return from(0, 0);
  }

 private:
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  // Says whether a wildcard or a class may take the character at t. A slash written in the pattern
  // does not come through here and is compared as a plain character.
  bool one(std::size_t t) const {
    return t < text_.size() && (options_.cross_separator || text_[t] != '/');
  }

  // True when the pattern from p on matches all of the text from t on. Each choice is tried in
  // turn, which can take exponential time and is bearable because the test keeps patterns to 7
  // characters and texts to 8.
  bool from(std::size_t p, std::size_t t) const {
    if (p == pattern_.size()) return t == text_.size();
    const char c = pattern_[p];
    if (c == '\\') return t < text_.size() && text_[t] == pattern_[p + 1] && from(p + 2, t + 1);
    if (c == '?') return one(t) && from(p + 1, t + 1);
    if (c == '[') return in_class(p, t);
    if (c != '*') return t < text_.size() && text_[t] == c && from(p + 1, t + 1);
    std::size_t end = p;
    while (end < pattern_.size() && pattern_[end] == '*') ++end;
    // A run of two or more stars counts as a folder wildcard only when a slash or an end of the
    // pattern stands on both sides. In "a**b" the letters touch it, so it falls through to the
    // single star below.
    const bool whole = end - p >= 2 && (p == 0 || pattern_[p - 1] == '/') &&
                       (end == pattern_.size() || pattern_[end] == '/');
    if (whole && end == pattern_.size()) return true;
    if (whole) {
      if (from(end + 1, t)) return true;
      // Then resume after each later slash, never inside a name. In "a/x/y/b" that tries "y/b" and
      // then "b", and it is why "a/xb" does not match.
      for (std::size_t at = t; at < text_.size(); ++at)
        if (text_[at] == '/' && from(end + 1, at + 1)) return true;
      return false;
    }
    for (std::size_t at = t;; ++at) {
      // The rest is tried before the slash is tested, so a star can stop right in front of a slash
      // that it may not cross.
      if (from(end, at)) return true;
      if (at == text_.size() || (!options_.cross_separator && text_[at] == '/')) return false;
    }
  }

  bool in_class(std::size_t p, std::size_t t) const {
    // This comes before the negation, so [!a] cannot match a slash in folder mode or the end of
    // the text.
    if (!one(t)) return false;
    std::size_t j = p + 1;
    const bool negated = j < pattern_.size() && (pattern_[j] == '!' || pattern_[j] == '^');
    if (negated) ++j;
    bool in = false;
    // A "]" in first place is a member and not the end, which makes "[]]" match "]". In "[!]]" the
    // first place comes after the negation mark.
    for (bool first = true; pattern_[j] != ']' || first; first = false) {
      char low = pattern_[j];
      if (low == '\\') low = pattern_[++j];
      char high = low;
      // A dash directly before the closing bracket is no range: in "[a-]" the a is taken alone and
      // the dash becomes a member on the next round.
      if (pattern_[j + 1] == '-' && pattern_[j + 2] != ']') {
        j += 2;
        high = pattern_[j] == '\\' ? pattern_[++j] : pattern_[j];
      }
      in = in || (text_[t] >= low && text_[t] <= high);
      ++j;
    }
    // The loop leaves j on the closing bracket, so the pattern goes on at j + 1.
    return in != negated && from(j + 1, t + 1);
  }

  std::string pattern_;
  std::string text_;
  GlobOptions options_;
};

TEST(GlobTest, AgreesWithABacktrackingReference) {
  // A fixed seed repeats the same cases from run to run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20261216);
  // Both alphabets are small and overlap, so that matches happen often, and both are ASCII, the
  // range that Reference can fold.
  const std::string pattern_alphabet = "aAb/*?[]!-\\";
  const std::string text_alphabet = "aAb/-!]";
  auto pick = [&](const std::string& alphabet, std::size_t max_length) {
    std::string out(std::uniform_int_distribution<std::size_t>(0, max_length)(random), ' ');
    for (char& c : out)
      c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    return out;
  };
  std::size_t compared = 0;
  for (int round = 0; round < 20'000; ++round) {
    const std::string pattern = pick(pattern_alphabet, 7);
    // The two periods, 2 and 3, bring up all four combinations of crossing and folding within six
    // rounds.
    const GlobOptions options{.cross_separator = round % 2 == 0, .fold_case = round % 3 == 0};
    auto glob = Glob::compile(pattern, options);
    // Skipping malformed patterns also keeps the promise that Reference depends on.
    if (!glob) continue;
    // One machine for the texts of a pattern, as a walk keeps one; a tiny
    // one keeps starting over.
    GlobMachine machine(glob->cursor(U""), round % 5 == 0 ? 2 : 4096);
    for (int n = 0; n < 4; ++n) {
      const std::string text = pick(text_alphabet, 8);
      const bool expected = Reference(pattern, options).matches(text);
      ASSERT_EQ(glob->matches(text), expected)
          << "pattern '" << pattern << "' text '" << text << "' crossing "
          << options.cross_separator << " folding " << options.fold_case;
      // Read in three pieces through cursors, as a walk does.
      std::u32string folded;
      fold_text(text, options.fold_case, folded);
      // Integer thirds leave empty pieces for short texts: one character gives cuts at 0 and 0, so
      // the whole text falls in the last piece. Advancing by nothing is tested that way.
      const std::size_t first = folded.size() / 3, second = folded.size() * 2 / 3;
      const auto pieces = std::u32string_view(folded);
      EXPECT_EQ(glob->cursor(pieces.substr(0, first))
                    .advanced(pieces.substr(first, second - first))
                    .matches(pieces.substr(second)),
                expected)
          << "pattern '" << pattern << "' text '" << text << "' in pieces";
      const GlobCursor reached =
          machine.advanced(machine.advanced(glob->cursor(U""), pieces.substr(0, first)),
                           pieces.substr(first, second - first));
      EXPECT_EQ(machine.matches(reached, pieces.substr(second)), expected)
          << "pattern '" << pattern << "' text '" << text << "' through a machine";
      // The machine and the plain cursor must also agree on whether any longer text could still
      // match, which the match result alone does not show.
      EXPECT_EQ(machine.advanced(reached, pieces.substr(second)).dead(),
                reached.advanced(pieces.substr(second)).dead())
          << "pattern '" << pattern << "' text '" << text << "' through a machine";
      ++compared;
    }
  }
  // Guards against a loop that skips nearly everything: at four texts a pattern, more than 5,000
  // of the 20,000 patterns have to compile.
  EXPECT_GT(compared, 20'000u);
}

}  // namespace
}  // namespace kelvo::glob
