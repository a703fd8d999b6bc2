/*
 * Judges by hand whether an address may be requested as a remote icon, without building a parsed
 * URL. The checks run from the scheme to the host, and the first that fails decides the message.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "kelvo/base/ascii.h"
#include "kelvo/remote_icons/remote_icons.h"

namespace kelvo::remote_icons {
namespace {

kelvo::Unexpected<kelvo::AppError> invalid(const char* message) {
  return kelvo::Unexpected(kelvo::AppError::validation(message));
}

bool scheme_char(unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }

// Spaces and control characters have no place in an address sent on the wire.
bool printable(std::string_view url) {
  return std::none_of(url.begin(), url.end(),
                      [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

kelvo::Expected<void, kelvo::AppError> validate_remote_url(std::string_view url) {
  const auto colon = url.find(':');
  // The colon tests come first: they also refuse an empty address, so url[0] is read only when it
  // exists.
  if (colon == 0 || colon == std::string_view::npos || !printable(url) ||
      !std::isalpha(static_cast<unsigned char>(url[0])) ||
      !std::all_of(url.begin(), url.begin() + colon, scheme_char))
    return invalid("Remote icon URL is invalid");
  const std::string scheme = ascii::lower(url.substr(0, colon));
  if (scheme != "https") return invalid("Remote icons must use https://");

  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return invalid("Remote icon URL is invalid");
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  const auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host.starts_with(':')) return invalid("Remote icon URL is invalid");
  if (at != std::string_view::npos) return invalid("Remote icon URLs cannot contain credentials");
  return {};
}

}  // namespace kelvo::remote_icons
