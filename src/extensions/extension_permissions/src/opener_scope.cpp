/*
 * Settles which URL schemes an extension may have opened. At manifest time
 * validate_declared_scheme vets each entry; at call time declared_schemes reads the list back from
 * the registry and check_url_allowed compares the URL's scheme with the web defaults and that
 * list. Only the scheme is judged, not the rest of the URL.
 */
#include "kelvo/extension_permissions/opener_scope.h"

#include <array>

#include "kelvo/base/ascii.h"
#include "kelvo/extension_permissions/extension_permissions.h"

namespace kelvo::extension_permissions::opener_scope {

namespace {

constexpr std::array<std::string_view, 4> kWebDefaults = {"http", "https", "mailto", "tel"};
// Consulted when a scheme is declared, not when a URL is checked, so check_url_allowed expects a
// list that has passed validation.
constexpr std::array<std::string_view, 4> kNeverDeclarable = {"javascript", "vbscript", "file",
                                                              "data"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_tail(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> parse_scheme(std::string_view url) {
  const auto colon = url.find(':');
  // A colon in front would leave an empty candidate, on which front() is undefined.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto candidate = url.substr(0, colon);
  if (!is_ascii_letter(candidate.front())) return std::nullopt;
  std::string out;
  out.reserve(candidate.size());
  for (char c : candidate) {
    if (!is_scheme_tail(c)) return std::nullopt;
    out.push_back(ascii::to_lower(c));
  }
  return out;
}

std::vector<std::string> declared_schemes(const ExtensionPermissionRegistry& registry,
                                          std::string_view extension_id) {
  std::vector<std::string> out;
  const auto value = registry.args_for(extension_id, "shell:open-url");
  // A missing or malformed argument means no extra schemes, which leaves the web defaults.
  if (!value || !value->is_array()) return out;
  for (const auto& entry : *value)
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  return out;
}

kelvo::Expected<void, kelvo::AppError> check_url_allowed(std::string_view url,
                                                         const std::vector<std::string>& declared) {
  const auto scheme = parse_scheme(url);
  if (!scheme)
    return kelvo::Unexpected(kelvo::AppError::validation(
        "shell:open-url: '" + std::string(url) +
        "' has no URL scheme \u2014 schemeless and relative URLs are not allowed"));
  for (auto web : kWebDefaults)
    if (*scheme == web) return {};
  // An exact comparison with the lower-cased scheme, which is why declarations must be lower case.
  for (const auto& entry : declared)
    if (*scheme == entry) return {};
  return kelvo::Unexpected(kelvo::AppError::permission(
      "shell:open-url: scheme '" + *scheme +
      "' is not a web default and is not in the caller's declared scheme list"));
}

kelvo::Expected<void, kelvo::AppError> validate_declared_scheme(std::string_view scheme) {
  // The size test comes first and protects front() from an empty scheme.
  bool valid = scheme.size() >= 2 && scheme.front() >= 'a' && scheme.front() <= 'z';
  for (char c : scheme)
    valid =
        valid && ((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '+' || c == '-' || c == '.');
  if (!valid)
    return kelvo::Unexpected(kelvo::AppError::validation(
        "shell:open-url scheme '" + std::string(scheme) +
        "' is not a valid scheme name (lowercase letters/digits/+-., starting with a letter, at "
        "least two characters)"));
  for (auto banned : kNeverDeclarable)
    if (scheme == banned)
      return kelvo::Unexpected(kelvo::AppError::validation(
          "shell:open-url scheme '" + std::string(scheme) + "' cannot be declared"));
  return {};
}

}  // namespace kelvo::extension_permissions::opener_scope
