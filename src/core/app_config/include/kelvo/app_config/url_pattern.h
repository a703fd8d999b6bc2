#pragma once
// URL patterns of the http and opener scopes: the part of the URL Pattern standard the
// scopes use. A pattern is "protocol:" then, for hierarchical URLs, "//hostname[:port]",
// then an optional pathname, "?search" and "#hash". In every component "*" stands for any
// run of characters; all other characters are literal. Components the pattern leaves out
// after the last one it gives match anything; the hostname and port left out before a given
// component match only the empty value (the default port). Named groups, regular
// expressions, modifiers and user names in patterns are refused as unsupported.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/expected.h"

namespace kelvo::app_config {

// A URL split into the components patterns are matched against, normalised the way web
// engines do for http(s) and similar schemes: lower-case scheme and host, default port
// dropped, "\" read as "/", dot segments removed, an empty path read as "/".
struct UrlComponents {
  std::string protocol;
  std::string username;
  std::string password;
  std::string hostname;
  std::string port;
  std::string pathname;
  std::string search;
  std::string hash;
};

std::optional<UrlComponents> parse_url(std::string_view url);

class UrlPattern {
 public:
  static kelvo::Expected<UrlPattern, std::string> parse(std::string_view pattern);

  bool matches(std::string_view url) const;
  const std::string& pattern() const { return pattern_; }

 private:
  UrlPattern() = default;
  std::string pattern_;
  UrlComponents parts_;  // each component a literal text with "*" wildcards
};

}  // namespace kelvo::app_config
