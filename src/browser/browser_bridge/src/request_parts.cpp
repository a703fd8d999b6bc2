/*
 * Parses and checks the small pieces of a bridge request: escapes, query fields, header tokens,
 * host, origin and the port range setting. The functions share no state and report bad input
 * through their return values, leaving the choice of reply to the caller. The two subprotocol
 * readers walk the same comma-separated list, one for a token and one for a protocol name.
 */
#include "request_parts.h"

#include <array>

#include "kelvo/browser_bridge/server.h"

namespace kelvo::browser_bridge {

namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65,
      // the letter A.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits on "&" and "=" before decoding, so an escaped "%26" stays part of its value. Both sides
// are decoded before the name is looked up, so a bad escape refuses the query even in a field that
// is otherwise ignored.
Expected<std::pair<std::string, std::string>, std::string> read_bridge_query(
    std::string_view query) {
  std::optional<std::string> family;
  std::optional<std::string> variant;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto name = percent_decode(pair.substr(0, eq), true);
    // A name without "=" counts as given with an empty value.
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!name || !value) return Unexpected(std::string("invalid percent escape"));
    std::optional<std::string>* slot = *name == "family"    ? &family
                                       : *name == "variant" ? &variant
                                                            : nullptr;
    if (slot == nullptr) continue;
    // Tests whether the field was seen, not whether it has text, so a repeat after an empty value
    // is refused too.
    if (*slot) return Unexpected("duplicate field `" + *name + "`");
    *slot = std::move(*value);
  }
  if (!family) return Unexpected(std::string("missing field `family`"));
  if (!variant) return Unexpected(std::string("missing field `variant`"));
  return std::make_pair(std::move(*family), std::move(*variant));
}

std::optional<browser_types::BrowserFamily> family_of_wire(std::string_view text) {
  using browser_types::BrowserFamily;
  for (const auto family : {BrowserFamily::Chromium, BrowserFamily::Firefox, BrowserFamily::Safari})
    if (browser_types::wire_value(family) == text) return family;
  return std::nullopt;
}

bool usable_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

// The scheme is matched exactly, with its case and single space; "bearer abc" gives no token.
std::optional<std::string> token_from_authorization(std::string_view value) {
  constexpr std::string_view kScheme = "Bearer ";
  if (!value.starts_with(kScheme)) return std::nullopt;
  return std::string(value.substr(kScheme.size()));
}

// Browser scripts cannot set an Authorization header on a WebSocket, but they can list
// subprotocols. From "kelvo.v1, bearer.abc" this returns "abc"; the first item with the prefix
// wins.
std::optional<std::string> token_from_subprotocols(std::string_view value) {
  constexpr std::string_view kPrefix = "bearer.";
  for (;;) {
    const auto comma = value.find(',');
    const auto item = trim_blanks(value.substr(0, comma));
    if (item.starts_with(kPrefix)) return std::string(item.substr(kPrefix.size()));
    if (comma == std::string_view::npos) return std::nullopt;
    value.remove_prefix(comma + 1);
  }
}

bool offers_subprotocol(std::string_view value, std::string_view protocol) {
  for (;;) {
    const auto comma = value.find(',');
    if (trim_blanks(value.substr(0, comma)) == protocol) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

// The port is required and the comparison is exact, so another name that merely resolves to the
// loopback address is refused.
bool allowed_host(std::string_view host, std::uint16_t port) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  const std::string suffix = ":" + std::to_string(port);
#pragma GCC diagnostic pop
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool allowed_origin(std::optional<std::string_view> origin) {
  if (!origin) return true;
  constexpr std::array<std::string_view, 3> kExtensionSchemes = {
      "chrome-extension://", "moz-extension://", "safari-web-extension://"};
  // The size check refuses a bare scheme with no extension id after it.
  for (const auto scheme : kExtensionSchemes)
    if (origin->starts_with(scheme) && origin->size() > scheme.size()) return true;
  return false;
}

// Reads "first-last", both ends included. A single port has to be written as a range, as in
// "5000-5000"; a reversed range or port 0 is refused.
std::optional<PortRange> parse_port_range(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<std::uint16_t> {
    // Five digits give at most 99999, so the sum below cannot overflow before the range check.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  };
  const auto first = number(text.substr(0, dash));
  const auto last = number(text.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  return PortRange{*first, *last};
}

}  // namespace kelvo::browser_bridge
