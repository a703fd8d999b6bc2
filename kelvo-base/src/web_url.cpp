/*
 * Parses, resolves and serializes web URLs in the manner of the URL Standard, and encodes form
 * data. parse_web_url cleans the input with preprocess, lower-cases the scheme and, for web and
 * socket schemes, hands the rest to parse_web_parts, which splits off userinfo, host, port,
 * fragment, query and path in that order. parse_host turns a host into one normal form: a
 * bracketed IPv6 address, a dotted IPv4 address or an ASCII domain. resolve_web_url builds an
 * absolute text from base and reference and parses that again, so relative references meet the
 * same checks. A nullopt means that the input was refused.
 */
#include "kelvo/base/web_url.h"

#include <unicode/uidna.h>

#include <algorithm>

#include <array>
#include <memory>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"

namespace kelvo {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Meaningful only for characters that pass is_hex.
int hex_value(char c) { return is_digit(c) ? c - '0' : ascii::to_lower(c) - 'a' + 10; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

// The percent-encode sets of the standard, each a superset of the C0 control
// set (controls and every byte above 0x7E).
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input pass through and are not encoded
// twice.
bool needs_encoding(unsigned char byte, EncodeSet set) {
  if (byte < 0x20 || byte > 0x7E) return true;
  const auto in = [byte](std::string_view chars) { return chars.find(byte) != chars.npos; };
  switch (set) {
    case EncodeSet::Fragment:
      return in(" \"<>`");
    case EncodeSet::SpecialQuery:
      return in(" \"#<>'");
    case EncodeSet::Path:
      return in(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return in(" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte, set)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  append_encoded(out, text, set);
  return out;
}

// A '%' without two hex digits after it is kept as it stands: "%41" gives "A", and "%4" stays
// "%4".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Leading and trailing C0 controls and spaces go, and every tab and newline.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (char c : input.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  // Malformed bytes become U+FFFD, so what is percent-encoded later is valid UTF-8.
  return utf8::lossy(out);
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x");
// values past 2^32 are clamped, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  // An empty part is no number, but a bare "0x" is one: nothing is left after the prefix, and the
  // value stays 0.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && ascii::to_lower(text[1]) == 'x') {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const bool valid = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : c >= '0' && c <= '7';
    if (!valid) return std::nullopt;
    // Clamping at each digit keeps value * radix within 64 bits however long the part is, and 2^33
    // is still beyond every limit in parse_ipv4.
    value = std::min<std::uint64_t>(value * radix + hex_value(c), std::uint64_t{1} << 33);
  }
  return value;
}

// Gives at least one part, and empty ones for leading, trailing or doubled dots: "a..b" gives "a",
// "" and "b". The parts are views into host, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == host.npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address: parse_host then takes the answer of parse_ipv4
// as final and does not fall back to a domain. One trailing dot is ignored.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Catches digits that ipv4_number refuses, such as "09", which is no octal number.
  if (!last.empty() && last.find_first_not_of("0123456789") == last.npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// The standard's IPv6 parser, then its serializer (the first longest run of
// two or more zero pieces compressed, hex in lower case).
std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t i = 0;
  // Gives NUL past the end, which is no digit, colon or dot, so most checks below need no bounds
  // test of their own.
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return std::nullopt;
    i += 2;
    // piece moves past the one zero piece that "::" stands for at the least, and compress
    // remembers where the pieces after it begin.
    compress = ++piece;
  }
  while (i < input.size()) {
    // Keeps writes to address within its 8 pieces.
    if (piece == 8) return std::nullopt;
    if (at(i) == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && i < input.size() && is_hex(at(i))) {
      value = value * 16 + hex_value(at(i));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal part: go back and read them again in
      // base 10.
      i -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (i < input.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4)
            ++i;
          else
            return std::nullopt;
        }
        if (!is_digit(at(i))) return std::nullopt;
        while (is_digit(at(i))) {
          const int digit = at(i) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = digit;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + digit;
          if (ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(i) == ':') {
      ++i;
      if (i >= input.size()) return std::nullopt;
    } else if (i < input.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the "::" to the end, last one first, which leaves the zeros in the
    // gap. For "::1", compress is 1 and piece is 2, so a single swap exchanges address[7] and
    // address[1].
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Starting at a length of 1 leaves a lone zero piece uncompressed, and only a longer run
  // replaces the best, so the first of equal runs wins.
  int best_start = -1, best_length = 1;
  for (int start = 0; start < 8;) {
    int end = start;
    while (end < 8 && address[end] == 0) ++end;
    if (end - start > best_length) {
      best_start = start;
      best_length = end - start;
    }
    start = end == start ? start + 1 : end;
  }
  std::string out = "[";
  static constexpr char kLowerHex[] = "0123456789abcdef";
  for (int k = 0; k < 8; ++k) {
    if (k == best_start) {
      // A piece before the run has already written one colon, so only a run at the very start
      // needs both.
      out += k == 0 ? "::" : ":";
      k += best_length - 1;
      continue;
    }
    std::string digits;
    for (unsigned value = address[k]; value || digits.empty(); value >>= 4)
      digits.insert(digits.begin(), kLowerHex[value & 0xF]);
    out += digits;
    if (k != 7) out += ':';
  }
  return out + "]";
}

// Domain to ASCII with the URL Standard's UTS #46 options: no hyphen or DNS
// length checks, non-transitional processing, the bidi and joiner rules on.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // ASCII domains without an "xn--" label only need lower case; labels already in Punycode still
  // go through ICU, which validates them.
  bool plain = true;
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && ascii::lower(label.substr(0, 4)) == "xn--") plain = false;
  if (plain) return ascii::lower(domain);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status),
      &uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // ICU sets these bits without being asked, so the length and hyphen checks are dropped by
  // masking them out.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Percent-decoding comes before the check for forbidden characters, so an escaped delimiter is
// caught as well: "a%2Fb" decodes to "a/b" and is refused.
std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  auto ascii = domain_to_ascii(utf8::lossy(percent_decode(input)));
  if (!ascii) return std::nullopt;
  // The length is given because the list begins with a NUL, where a plain C string would end.
  static constexpr std::string_view kForbidden("\0\t\n\r #%/:<>?@[\\]^|\x7f", 20);
  for (char c : *ascii)
    if (static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != kForbidden.npos)
      return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii::lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const auto l = ascii::lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path of a special URL: "\" counts as "/", dot segments resolve.
std::string parse_path(std::string_view input) {
  std::vector<std::string> segments;
  if (!input.empty() && is_slash(input.front())) input.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < input.size() && !is_slash(input[end])) ++end;
    const std::string_view segment = input.substr(start, end - start);
    const bool last = end >= input.size();
    if (is_double_dot(segment)) {
      // Going up from the root stays at the root.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, so the path keeps its final slash:
      // "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encoded(segment, EncodeSet::Path));
    }
    if (last) break;
    start = end + 1;
  }
  // The last segment always leaves an entry behind, so the path is never empty: an empty input
  // gives "/".
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

// Fills url from what follows the scheme's colon. When a bad host or port makes it return false,
// url may be partly filled, and parse_web_url drops it.
bool parse_web_parts(std::string_view rest, WebUrl& url) {
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  std::size_t authority_end = 0;
  while (authority_end < rest.size() && !is_slash(rest[authority_end]) &&
         rest[authority_end] != '?' && rest[authority_end] != '#')
    ++authority_end;
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  // The last '@' ends the userinfo; earlier ones belong to it and are encoded: "u@v@host" has the
  // username "u%40v".
  if (const auto at = authority.rfind('@'); at != authority.npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = encoded(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != userinfo.npos)
      url.password = encoded(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    authority.remove_prefix(at + 1);
  }
  std::size_t host_end = 0;
  for (bool in_brackets = false; host_end < authority.size(); ++host_end) {
    const char c = authority[host_end];
    // Colons inside brackets belong to an IPv6 address and do not start the port.
    if (c == ':' && !in_brackets) break;
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  const std::string_view host_text = authority.substr(0, host_end);
  if (host_text.empty()) return false;
  auto host = parse_host(host_text);
  if (!host) return false;
  url.host = std::move(*host);
  if (host_end < authority.size()) {
    const std::string_view port = authority.substr(host_end + 1);
    if (port.find_first_not_of("0123456789") != port.npos) return false;
    if (!port.empty()) {
      // Leading zeros go first, so that the length test counts only the digits that matter:
      // "00080" is 80. At most five digits then reach std::stoul, which cannot overflow on them.
      const auto digits = port.find_first_not_of('0');
      const std::string_view significant =
          digits == port.npos ? std::string_view("0") : port.substr(digits);
      if (significant.size() > 5) return false;
      const unsigned long value = std::stoul(std::string(significant));
      if (value > 65535) return false;
      // A default port is not stored, so URLs with and without it serialize alike.
      if (value != url.default_port()) url.port = static_cast<std::uint16_t>(value);
    }
  }

  // The fragment is cut off before the query is looked for, since a '?' after the '#' belongs to
  // the fragment.
  const auto fragment = rest.find('#');
  if (fragment != rest.npos) {
    url.fragment = encoded(rest.substr(fragment + 1), EncodeSet::Fragment);
    rest = rest.substr(0, fragment);
  }
  const auto question = rest.find('?');
  if (question != rest.npos) {
    url.query = encoded(rest.substr(question + 1), EncodeSet::SpecialQuery);
    rest = rest.substr(0, question);
  }
  url.path = parse_path(rest);
  return true;
}

}  // namespace

bool WebUrl::is_loopback_host() const {
  return host == "[::1]" || (host.starts_with("127.") && parse_ipv4(host) == host);
}

std::string WebUrl::serialize() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  if (port) out += ":" + std::to_string(*port);
#pragma GCC diagnostic pop
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// With a scheme that is neither web nor socket, only url.scheme is filled in and the rest of the
// text is not parsed.
std::optional<WebUrl> parse_web_url(std::string_view input) {
  const std::string text = preprocess(input);
  const auto colon = text.find(':');
  if (colon == text.npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (char c : std::string_view(text).substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  WebUrl url;
  url.scheme = ascii::lower(std::string_view(text).substr(0, colon));
  if ((url.is_web() || url.is_socket()) &&
      !parse_web_parts(std::string_view(text).substr(colon + 1), url))
    return std::nullopt;
  return url;
}

std::optional<std::string> parse_web_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  return parse_host(input);
}

std::optional<WebUrl> resolve_web_url(const WebUrl& base, std::string_view input) {
  const std::string text = preprocess(input);
  const std::string_view ref(text);
  const auto colon = ref.find(':');
  const bool has_scheme =
      colon != ref.npos && colon > 0 && is_alpha(ref[0]) &&
      std::all_of(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
      });
  if (has_scheme) {
    // "http:path" against an http base is relative to it, as special schemes are read.
    const bool same_scheme = ascii::lower(ref.substr(0, colon)) == base.scheme;
    const std::string_view rest = ref.substr(colon + 1);
    // Another scheme, or a slash after the same one, makes the reference absolute, and the base is
    // not used.
    if (!same_scheme || (!rest.empty() && is_slash(rest.front()))) return parse_web_url(ref);
    return resolve_web_url(base, rest);
  }
  std::string authority;
  if (!base.username.empty() || !base.password.empty())
    authority = base.username + (base.password.empty() ? "" : ":" + base.password) + "@";
  authority += base.host;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  if (base.port) authority += ":" + std::to_string(*base.port);
#pragma GCC diagnostic pop
  const std::string origin = base.scheme + "://" + authority;
  std::string absolute;
  if (ref.size() >= 2 && is_slash(ref[0]) && is_slash(ref[1])) {
    absolute = base.scheme + ":" + text;
  } else if (!ref.empty() && is_slash(ref[0])) {
    absolute = origin + text;
  } else if (ref.empty() || ref[0] == '?' || ref[0] == '#') {
    absolute = origin + base.path;
    // The base's query survives only when the reference brings neither a path nor a query; the
    // base's fragment is never carried over.
    if (ref.empty() || ref[0] == '#') absolute += base.query ? "?" + *base.query : "";
    absolute += text;
  } else {
    absolute = origin + base.path.substr(0, base.path.rfind('/') + 1) + text;
  }
  return parse_web_url(absolute);
}

// Works on UTF-8 bytes and writes a space as '+': the name "a b" with the value "1&2" gives
// "a+b=1%262".
std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  const auto append = [&out](std::string_view text) {
    for (char c : utf8::lossy(text)) {
      const auto byte = static_cast<unsigned char>(c);
      if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    // Even a pair with an empty name and value writes its '=', so out is empty only before the
    // first pair.
    if (!out.empty()) out += '&';
    append(name);
    out += '=';
    append(value);
  }
  return out;
}

}  // namespace kelvo
