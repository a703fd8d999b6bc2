/*
 * Compiles glob patterns into token sequences and matches text against them by backtracking.
 * Pattern and text pass through the same decoding and case folding, so tokens compare code point
 * by code point. Braces are expanded before tokenizing, which turns one pattern into several
 * alternatives, and a text matches if one of them covers it from start to end. A malformed pattern
 * yields no Glob. A case-sensitive pattern without wildcards also keeps its plain text in
 * literal_.
 */
#include "glob.h"

#include "kelvo/base/utf8.h"

namespace kelvo::file_index {
namespace {

// Brace expansion is bounded so a planted pattern cannot explode.
constexpr std::size_t kMaxAlternatives = 256;
// Backtracking steps per match, so no pattern can stall a walk.
constexpr int kMatchBudget = 100'000;

// Covers ASCII and the Latin-1 capitals, which lie 0x20 below their small letters: 0xC9 becomes
// 0xE9. 0xD7 is the multiplication sign and has no small form. Other letters stay as they are.
char32_t fold(char32_t c, bool case_insensitive) {
  if (case_insensitive && c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (case_insensitive && c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  return c;
}

std::u32string decode(std::string_view text, bool case_insensitive) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (auto point = utf8::decode(text, at)) {
      out.push_back(fold(point->value, case_insensitive));
      at += point->length;
    } else {
      // A byte that is not valid UTF-8 is moved above the last code point, 0x10FFFF, so it cannot
      // equal a real character and can be turned back into the byte: 0xFF becomes 0x1100FF.
      out.push_back(0x110000 + static_cast<unsigned char>(text[at]));
      ++at;
    }
  }
  return out;
}

// Expands "{a,b}" groups; none for an unbalanced brace.
std::optional<std::vector<std::u32string>> expand_braces(const std::u32string& pattern) {
  std::size_t open = std::u32string::npos;
  int depth = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c == '\\') {
      // Steps over the escaped character but leaves the backslash in the text for compile to
      // interpret.
      ++i;
      continue;
    }
    if (c == '[') {  // braces inside a class are literal
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      // A ']' right after the opening is a member of the class, not its end.
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') ++j;
      i = j;
      continue;
    }
    if (c == '{') {
      if (depth++ == 0) open = i;
    } else if (c == '}') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) {
        // Only the first outermost group is split here; recursion handles nested and later ones.
        // 'a{b,c}d{e,f}' first gives 'abd{e,f}' and 'acd{e,f}', then 'abde', 'abdf', 'acde' and
        // 'acdf'.
        std::vector<std::u32string> pieces;
        std::u32string piece;
        int inner = 0;
        for (std::size_t k = open + 1; k < i; ++k) {
          const char32_t d = pattern[k];
          if (d == '\\' && k + 1 < i) {
            piece.push_back(d);
            // The pair is copied whole, so an escaped comma does not split: '{a\,b,c}' has the
            // pieces 'a\,b' and 'c'.
            piece.push_back(pattern[++k]);
            continue;
          }
          if (d == '{') ++inner;
          if (d == '}') --inner;
          if (d == ',' && inner == 0) {
            pieces.push_back(std::move(piece));
            piece.clear();
          } else {
            piece.push_back(d);
          }
        }
        // The last piece has no comma after it. It may be empty: '{a,}' stands for 'a' or nothing.
        pieces.push_back(std::move(piece));
        std::vector<std::u32string> out;
        const std::u32string head = pattern.substr(0, open);
        const std::u32string tail = pattern.substr(i + 1);
        for (const auto& alternative : pieces) {
          auto expanded = expand_braces(head + alternative + tail);
          if (!expanded) return std::nullopt;
          for (auto& one : *expanded) {
            // Too many alternatives refuse the whole pattern; a shortened list would silently miss
            // matches.
            if (out.size() >= kMaxAlternatives) return std::nullopt;
            out.push_back(std::move(one));
          }
        }
        return out;
      }
    }
  }
  if (depth != 0) return std::nullopt;
  return std::vector<std::u32string>{pattern};
}

}  // namespace

std::optional<Glob> Glob::compile(std::string_view pattern, Options options) {
  const std::u32string decoded = decode(pattern, options.case_insensitive);
  std::vector<std::u32string> sources{decoded};
  if (options.braces) {
    auto expanded = expand_braces(decoded);
    if (!expanded) return std::nullopt;
    sources = std::move(*expanded);
  }
  Glob glob;
  glob.case_insensitive_ = options.case_insensitive;
  bool literal_only = sources.size() == 1;
  for (const std::u32string& source : sources) {
    Sequence tokens;
    for (std::size_t i = 0; i < source.size(); ++i) {
      const char32_t c = source[i];
      Token token;
      token.type = Token::Type::Literal;
      if (c == '\\') {
        // A backslash at the very end has nothing to escape.
        if (i + 1 >= source.size()) return std::nullopt;
        token.ch = source[++i];
      } else if (c == '?') {
        token.type = Token::Type::Any;
      } else if (c == '*') {
        const bool run = i + 1 < source.size() && source[i + 1] == '*';
        const bool starts_component = i == 0 || source[i - 1] == '/';
        const std::size_t after = run ? i + 2 : i + 1;
        const bool ends_component = after >= source.size() || source[after] == '/';
        if (run && starts_component && ends_component) {
          token.type = Token::Type::Globstar;
          i = after < source.size() ? after : after - 1;  // "**/" eats its slash
        } else {
          token.type = Token::Type::AnyRun;
          while (i + 1 < source.size() && source[i + 1] == '*') ++i;
        }
      } else if (c == '[') {
        token.type = Token::Type::Class;
        std::size_t j = i + 1;
        if (j < source.size() && (source[j] == '!' || source[j] == '^')) {
          token.negated = true;
          ++j;
        }
        bool first = true;
        // The first flag admits a leading ']' as a member: '[]a]' matches ']' or 'a'.
        for (; j < source.size() && (first || source[j] != ']'); ++j, first = false) {
          char32_t low = source[j];
          if (low == '\\' && j + 1 < source.size()) low = source[++j];
          char32_t high = low;
          // A dash just before the closing bracket is a plain member: '[a-]' matches 'a' or '-',
          // while '[a-c]' becomes one range.
          if (j + 2 < source.size() && source[j + 1] == '-' && source[j + 2] != ']') {
            high = source[j + 2];
            j += 2;
          }
          token.ranges.emplace_back(low, high);
        }
        if (j >= source.size()) return std::nullopt;
        i = j;
      } else {
        token.ch = c;
      }
      if (token.type != Token::Type::Literal) literal_only = false;
      tokens.push_back(std::move(token));
    }
    glob.alternatives_.push_back(std::move(tokens));
  }
  // Folded tokens no longer hold the pattern's own letters, so no literal is kept for a
  // case-insensitive glob.
  if (literal_only && !options.case_insensitive) {
    std::string literal;
    for (const Token& token : glob.alternatives_.front()) {
      if (token.ch >= 0x110000) {
        literal.push_back(static_cast<char>(token.ch - 0x110000));
      } else {
        // Re-encode as UTF-8.
        const char32_t c = token.ch;
        if (c < 0x80) {
          literal.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
          // For U+00E9 the two bytes are 0xC3 and 0xA9.
          literal.push_back(static_cast<char>(0xC0 | (c >> 6)));
          literal.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
          literal.push_back(static_cast<char>(0xE0 | (c >> 12)));
          literal.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
          literal.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
          literal.push_back(static_cast<char>(0xF0 | (c >> 18)));
          literal.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
          literal.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
          literal.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
      }
    }
    glob.literal_ = std::move(literal);
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  const std::u32string decoded = decode(text, case_insensitive_);
  for (const Sequence& tokens : alternatives_) {
    // Each alternative starts with a full budget, so a costly one does not starve the next.
    int budget = kMatchBudget;
    if (match_from(tokens, 0, decoded, 0, budget)) return true;
  }
  return false;
}

// Simple tokens advance in the loop; only the two star tokens recurse, to try what follows at
// several positions. The budget is shared by reference across that recursion, which bounds the
// total work, and running out counts as no match.
bool Glob::match_from(const Sequence& tokens, std::size_t p, const std::u32string& text,
                      std::size_t t, int& budget) const {
  while (p < tokens.size()) {
    if (--budget < 0) return false;
    const Token& token = tokens[p];
    switch (token.type) {
      case Token::Type::Literal:
        if (t >= text.size() || text[t] != token.ch) return false;
        ++p;
        ++t;
        break;
      case Token::Type::Any:
        if (t >= text.size() || text[t] == '/') return false;
        ++p;
        ++t;
        break;
      case Token::Type::Class: {
        if (t >= text.size() || text[t] == '/') return false;
        bool in = false;
        for (const auto& [low, high] : token.ranges) {
          if (text[t] >= low && text[t] <= high) in = true;
        }
        // Fails for a member of a negated class as well as for a non-member of a plain one.
        if (in == token.negated) return false;
        ++p;
        ++t;
        break;
      }
      case Token::Type::AnyRun:
        // Tries the empty run first, then one character more each time. The position of a slash is
        // still tried, as the next token may match it, but the run does not cross it.
        for (std::size_t end = t;; ++end) {
          if (match_from(tokens, p + 1, text, end, budget)) return true;
          if (end >= text.size() || text[end] == '/' || budget < 0) return false;
        }
      case Token::Type::Globstar:
        // Zero or more whole folders; at the end of the pattern, everything.
        if (p + 1 == tokens.size()) return true;
        for (std::size_t at = t;; ++at) {
          if ((at == t || text[at - 1] == '/') && match_from(tokens, p + 1, text, at, budget)) {
            return true;
          }
          if (at >= text.size() || budget < 0) return false;
        }
    }
  }
  // Tokens used up is not enough; leftover text means no match, so 'ab' does not match 'abc'.
  return t == text.size();
}

}  // namespace kelvo::file_index
