#pragma once
// The parts of the WHATWG URL Standard that web addresses from outside need
// (OAuth endpoints, the sources a model cites, WebSocket servers): the parser
// and serializer for "http", "https", "ws" and "wss" URLs (no base URL: a relative address is
// refused), and the application/x-www-form-urlencoded serializer, resolution of a relative address
// (a redirect's Location) against a base, and the host parser alone. Other schemes are recognised
// as absolute only, since no other scheme is ever contacted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  // The rest is filled for "http", "https", "ws" and "wss" only.
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::string host;                   // serialized: an ASCII domain, dotted IPv4 or bracketed IPv6
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::string path;                   // serialized, starting with "/"
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_web() const { return scheme == "http" || scheme == "https"; }
  bool is_socket() const { return scheme == "ws" || scheme == "wss"; }
  // 443 for https and wss, 80 for http and ws.
  std::uint16_t default_port() const { return scheme == "https" || scheme == "wss" ? 443 : 80; }
  // An IPv4 address in 127.0.0.0/8 or [::1].
  bool is_loopback_host() const;
  std::string serialize() const;
};

// Nothing when the input is not an absolute URL or fails the parser.
std::optional<WebUrl> parse_web_url(std::string_view input);

// `input` read against `base`, an http(s) URL: an absolute address as it
// stands, else a scheme-relative, path-absolute, path-relative, query or
// fragment reference. Nothing when the result fails the parser.
std::optional<WebUrl> resolve_web_url(const WebUrl& base, std::string_view input);

// The host parser of a special URL alone (percent-decoding, IDNA to ASCII,
// every IPv4 notation to dotted decimal, a bracketed IPv6 address): the
// serialized host, or nothing when it is refused.
std::optional<std::string> parse_web_host(std::string_view input);

using FormPairs = std::vector<std::pair<std::string_view, std::string_view>>;
// "name=value" pairs joined with "&", each side form-encoded.
std::string form_urlencode(const FormPairs& pairs);

}  // namespace kelvo
