#pragma once
// A compiled glob: "*" and "?" stop at "/", "**" as a whole component
// crosses folders, "[...]" classes (with "!" or "^" to negate, ranges),
// "{a,b}" alternatives and "\" escapes. Used for gitignore lines and for the
// recent-files ignore patterns.
//
// Deliberately not the scope globs of kelvo/app_config/path_glob.h: those
// name real paths in permissions, so "[", "{" and "\" are plain characters
// there, a pattern is rooted at "/" or a base directory, "." and ".." are
// refused and bytes compare exactly. Here the gitignore dialect rules:
// classes, alternatives, escapes, optional case folding, code points.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::file_index {

class Glob {
 public:
  struct Options {
    bool case_insensitive = false;
    bool braces = false;
  };
  // None when the pattern is malformed (an open class or brace, a trailing "\").
  static std::optional<Glob> compile(std::string_view pattern, Options options);

  bool matches(std::string_view text) const;
  // A pattern without any wildcard matches just this text.
  const std::optional<std::string>& literal() const { return literal_; }

 private:
  struct Token {
    enum class Type { Literal, Any, AnyRun, Globstar, Class } type = Type::Literal;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  using Sequence = std::vector<Token>;
  bool match_from(const Sequence& tokens, std::size_t p, const std::u32string& text, std::size_t t,
                  int& budget) const;

  std::vector<Sequence> alternatives_;
  std::optional<std::string> literal_;
  bool case_insensitive_ = false;
};

}  // namespace kelvo::file_index
