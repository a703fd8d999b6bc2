#pragma once
// The file index's glob dialect on the project's glob engine: "*" and "?"
// stop at "/", "**" as a whole component crosses folders, "[...]" classes,
// "\" escapes, and on request "{a,b}" alternatives and case folding. Used
// for gitignore lines (whose anchoring and trailing "/" are the ignore
// rules' business) and for the recent-files ignore patterns.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/glob.h"

namespace kelvo::file_index {

class Glob {
 public:
  struct Options {
    bool case_insensitive = false;
    bool braces = false;
  };
  // None when the pattern is malformed (an open class or brace, a trailing "\").
  static std::optional<Glob> compile(std::string_view pattern, Options options);

  bool matches(std::string_view text) const { return glob_.matches(text); }
  // A pattern without any wildcard matches just this text.
  const std::optional<std::string>& literal() const { return glob_.literal(); }

 private:
  explicit Glob(kelvo::glob::Glob glob) : glob_(std::move(glob)) {}
  kelvo::glob::Glob glob_;
};

}  // namespace kelvo::file_index
