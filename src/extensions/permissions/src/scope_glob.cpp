// The scope globs: "*" and "?" cross "/", "[...]" classes ("!" or "^"
// negates, ranges), "{a,b}" alternatives (expanded up front, capped), "\"
// escapes, "/**/" also standing for a single "/", and case folded on both
// sides. Matching tracks the set of live pattern positions, so a test costs
// at most pattern x text length whatever the pattern.
//
// Interim: this file is the one place that turns a scope pattern into a
// matcher; it moves onto the project's common glob engine when that engine
// reaches kelvo-base.

#include <vector>

#include "kelvo/base/utf8.h"
#include "kelvo/extension_permissions/files_scope.h"
#include "lower_case.h"

namespace kelvo::extensions::files_scope {

namespace {

constexpr std::size_t kMaxAlternatives = 1024;
constexpr int kMaxBraceDepth = 16;
constexpr std::size_t kMaxBraceGroups = 64;
constexpr std::size_t kMaxGlobstars = 10;

// A malformed pattern's reason: an open class or brace, or a trailing "\".
std::optional<std::string> malformed(std::string_view pattern) {
  int braces = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (++i == pattern.size()) return "dangling '\\'";
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j == pattern.size()) return "unclosed character class";
      i = j;
    } else if (c == '{') {
      // Expansion recurses once per level: a deep nest must not exhaust the stack.
      if (++braces > kMaxBraceDepth) return "alternate groups nested too deeply";
    } else if (c == '}') {
      if (--braces < 0) return "unopened alternate group";
    }
  }
  if (braces != 0) return "unclosed alternate group";
  // Each group and each "/**/" is expanded by one level of recursion over
  // the whole text; past these counts the alternatives are capped anyway.
  std::size_t groups = 0, globstars = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') ++groups;
    if (pattern.substr(i, 4) == "/**/") ++globstars;
  }
  if (groups > kMaxBraceGroups || globstars > kMaxGlobstars) return "too many alternatives";
  return std::nullopt;
}

// Every brace alternative spelled out; none when there would be too many.
bool expand_braces(const std::string& pattern, std::vector<std::string>& out) {
  // The first top-level "{": split its body at top-level commas.
  std::size_t open = std::string::npos;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '[') {
      const auto close = pattern.find(']', i + 2);
      i = close == std::string::npos ? pattern.size() : close;
    } else if (pattern[i] == '{') {
      open = i;
      break;
    }
  }
  if (open == std::string::npos) {
    if (out.size() >= kMaxAlternatives) return false;
    out.push_back(pattern);
    return true;
  }
  std::vector<std::string> parts(1);
  int depth = 0;
  std::size_t close = open + 1;
  for (; close < pattern.size(); ++close) {
    const char c = pattern[close];
    if (c == '\\' && close + 1 < pattern.size()) {
      parts.back() += pattern.substr(close, 2);
      ++close;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && depth-- == 0) break;
    if (c == ',' && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  const std::string head = pattern.substr(0, open);
  const std::string tail = pattern.substr(close + 1);
  for (const auto& part : parts)
    if (!expand_braces(head + part + tail, out)) return false;
  return true;
}

// "/**/" may stand for no folder at all: add the spelling without it.
bool add_empty_globstars(const std::string& pattern, std::vector<std::string>& out) {
  const auto at = pattern.find("/**/");
  if (at == std::string::npos) {
    if (out.size() >= kMaxAlternatives) return false;
    out.push_back(pattern);
    return true;
  }
  const std::string head = pattern.substr(0, at);
  const std::string tail = pattern.substr(at + 4);
  std::vector<std::string> tails;
  if (!add_empty_globstars(tail, tails)) return false;
  for (const auto& rest : tails) {
    if (out.size() + 2 > kMaxAlternatives) return false;
    out.push_back(head + "/**/" + rest);
    out.push_back(head + "/" + rest);
  }
  return true;
}

struct Token {
  enum class Type { Literal, Any, Star, Class } type = Type::Literal;
  char32_t ch = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool accepts(char32_t c) const {
    switch (type) {
      case Type::Literal:
        return c == ch;
      case Type::Any:
      case Type::Star:
        return true;
      case Type::Class: {
        bool in = false;
        for (const auto& [low, high] : ranges) in = in || (c >= low && c <= high);
        return in != negated;
      }
    }
    return false;
  }
};

// Code points; each invalid byte stands for itself.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    if (auto cp = kelvo::utf8::decode(text, i)) {
      out.push_back(cp->value);
      i += cp->length;
    } else {
      out.push_back(static_cast<unsigned char>(text[i++]));
    }
  }
  return out;
}

// One alternative (braces already expanded; checked well-formed).
std::vector<Token> tokenize(const std::u32string& pattern) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    Token token;
    if (c == U'\\' && i + 1 < pattern.size()) {
      token.ch = pattern[++i];
    } else if (c == U'*') {
      if (!out.empty() && out.back().type == Token::Type::Star) continue;
      token.type = Token::Type::Star;
    } else if (c == U'?') {
      token.type = Token::Type::Any;
    } else if (c == U'[') {
      token.type = Token::Type::Class;
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == U'!' || pattern[j] == U'^')) {
        token.negated = true;
        ++j;
      }
      bool first = true;
      for (; j < pattern.size() && (first || pattern[j] != U']'); ++j, first = false) {
        char32_t low = pattern[j];
        if (low == U'\\' && j + 1 < pattern.size()) low = pattern[++j];
        char32_t high = low;
        if (j + 2 < pattern.size() && pattern[j + 1] == U'-' && pattern[j + 2] != U']') {
          high = pattern[j + 2];
          j += 2;
        }
        token.ranges.emplace_back(low, high);
      }
      i = j;
    } else {
      token.ch = c;
    }
    out.push_back(std::move(token));
  }
  return out;
}

// Whether the tokens match the whole text, by the set of live positions.
// The leading literals are compared first: most alternatives of a scope
// differ from a path within its first folders.
bool matches_tokens(const std::vector<Token>& tokens, const std::u32string& text) {
  const std::size_t m = tokens.size();
  std::size_t start = 0;
  while (start < m && tokens[start].type == Token::Type::Literal) {
    if (start >= text.size() || text[start] != tokens[start].ch) return false;
    ++start;
  }
  // Reused per thread: a walk tests every entry it visits.
  thread_local std::vector<char> live, next;
  live.assign(m + 1, 0);
  next.assign(m + 1, 0);
  auto close = [&](std::vector<char>& set) {
    for (std::size_t p = start; p < m; ++p)
      if (set[p] && tokens[p].type == Token::Type::Star) set[p + 1] = 1;
  };
  live[start] = 1;
  close(live);
  for (std::size_t t = start; t < text.size(); ++t) {
    const char32_t c = text[t];
    std::fill(next.begin() + static_cast<std::ptrdiff_t>(start), next.end(), 0);
    bool any = false;
    for (std::size_t p = start; p < m; ++p) {
      if (!live[p] || !tokens[p].accepts(c)) continue;
      if (tokens[p].type == Token::Type::Star)
        next[p] = 1;
      else
        next[p + 1] = 1;
      any = true;
    }
    if (!any) return false;
    close(next);
    live.swap(next);
  }
  return live[m] != 0;
}

}  // namespace

struct ScopeGlob::Compiled {
  std::vector<std::vector<Token>> alternatives;  // lower-cased
};

std::u32string ScopeGlob::fold(std::string_view path_text) {
  return code_points(lower_case(path_text));
}

bool ScopeGlob::matches(std::string_view path_text) const {
  return matches_folded(fold(path_text));
}

bool ScopeGlob::matches_folded(const std::u32string& folded) const {
  if (!compiled_) return false;
  for (const auto& alternative : compiled_->alternatives)
    if (matches_tokens(alternative, folded)) return true;
  return false;
}

namespace {

// The alternatives of a well-formed pattern, or why it is not one.
kelvo::Expected<std::vector<std::string>, std::string> spelled_alternatives(
    std::string_view pattern) {
  if (auto reason = malformed(pattern)) return kelvo::Unexpected(std::move(*reason));
  if (pattern.find('\0') != std::string_view::npos)
    return kelvo::Unexpected(std::string("NUL byte"));
  std::vector<std::string> braced;
  if (!expand_braces(lower_case(pattern), braced))
    return kelvo::Unexpected(std::string("too many alternatives"));
  std::vector<std::string> spelled;
  for (const auto& alternative : braced)
    if (!add_empty_globstars(alternative, spelled))
      return kelvo::Unexpected(std::string("too many alternatives"));
  return spelled;
}

}  // namespace

std::optional<std::string> glob_syntax_error(std::string_view pattern) {
  auto spelled = spelled_alternatives(pattern);
  if (!spelled) return std::move(spelled).error();
  return std::nullopt;
}

kelvo::Expected<ScopeGlob, kelvo::AppError> compile_expanded_glob(std::string_view expanded,
                                                                  std::string_view as_declared) {
  auto spelled = spelled_alternatives(expanded);
  if (!spelled)
    return kelvo::Unexpected(
        kelvo::AppError::validation("files:read pattern '" + std::string(as_declared) +
                                    "' is not a valid glob: " + spelled.error()));
  auto compiled = std::make_shared<ScopeGlob::Compiled>();
  for (const auto& pattern : *spelled)
    compiled->alternatives.push_back(tokenize(code_points(pattern)));
  ScopeGlob glob;
  glob.compiled_ = std::move(compiled);
  return glob;
}

}  // namespace kelvo::extensions::files_scope
