#include "kelvo/launcher/deeplinks.h"

#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/launcher/secondary_launch.h"

namespace kelvo::launcher {

namespace {

constexpr std::string_view kDeeplinkLogSource = "kelvo::deeplink";
constexpr std::size_t kLoggedLinkLimit = 256;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of_set(std::string_view text, std::string_view extra) {
  for (char c : text)
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && extra.find(c) == std::string_view::npos)
      return false;
  return true;
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  const char lower = ascii::to_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// The URL parser's pre-processing: leading and trailing C0 controls and
// spaces go, and so does every tab and newline; the bytes become text.
std::string preprocess(std::string_view url) {
  std::size_t begin = 0, end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (char c : url.substr(begin, end - begin))
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return utf8::lossy(out);
}

// The path percent-encode set of the URL standard, for a segment.
std::string percent_encode_segment(std::string_view segment) {
  static constexpr std::string_view kEncoded = " \"#<>?`{}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || kEncoded.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii::iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii::iequals(s, ".%2e") || ascii::iequals(s, "%2e.") ||
         ascii::iequals(s, "%2e%2e");
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return utf8::lossy(percent_decode(spaced));
}

// What the URL parser makes of "<scheme>://<authority><path>?<query>#...";
// nothing when it would refuse the URL or the scheme is not `scheme`.
struct ParsedLink {
  std::string host;
  std::vector<std::string> segments;  // percent-encoded, dot segments resolved
  std::optional<std::string> query;
};

std::optional<ParsedLink> parse_hierarchical(std::string_view raw, std::string_view scheme) {
  const std::string url = preprocess(raw);
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(url[0])) return std::nullopt;
  const std::string_view scheme_part = std::string_view(url).substr(0, colon);
  if (!all_of_set(scheme_part, "+-.") || !ascii::iequals(scheme_part, scheme)) return std::nullopt;
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;  // an opaque path: not hierarchical
  rest.remove_prefix(2);

  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  ParsedLink link;
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    link.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  std::string_view host = authority;
  if (!host.starts_with('[')) {
    if (const auto port_colon = host.find(':'); port_colon != std::string_view::npos) {
      const std::string_view port = host.substr(port_colon + 1);
      host = host.substr(0, port_colon);
      if (host.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      const auto digits = port.find_first_not_of('0');
      if (digits != std::string_view::npos &&
          (port.size() - digits > 5 || std::stoul(std::string(port.substr(digits))) > 65535))
        return std::nullopt;
    }
  }
  // An opaque host refuses these code points ("%" is allowed).
  if (host.find_first_of(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) !=
          std::string_view::npos &&
      !host.starts_with('['))
    return std::nullopt;
  link.host = std::string(host);

  if (!path.empty()) {
    path.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
      const auto end = path.find('/', start);
      const std::string_view segment = path.substr(start, end - start);
      if (is_double_dot(segment)) {
        if (!link.segments.empty()) link.segments.pop_back();
      } else if (!is_single_dot(segment)) {
        link.segments.push_back(percent_encode_segment(segment));
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return link;
}

}  // namespace

KELVO_FIELDS(ExtensionDeeplinkPayload, extension_id, command_id, args);
KELVO_FIELDS_TO_JSON(ExtensionDeeplinkPayload);

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      pairs.emplace_back(
          form_decode(pair.substr(0, equals)),
          equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

std::string loggable_link(std::string_view url) {
  std::string_view kept = url.substr(0, url.find_first_of("?#"));
  std::string out;
  const auto authority = kept.find("://");
  if (authority != std::string_view::npos) {
    const auto host_start = authority + 3;
    const auto authority_end = kept.find('/', host_start);
    const auto at = kept.substr(host_start, authority_end - host_start).rfind('@');
    out = std::string(kept.substr(0, host_start));
    out += kept.substr(at == std::string_view::npos ? host_start : host_start + at + 1);
  } else {
    out = std::string(kept);
  }
  if (out.size() > kLoggedLinkLimit) out = out.substr(0, kLoggedLinkLimit) + "...";
  return utf8::lossy(out);
}

std::optional<ExtensionDeeplinkPayload> parse_extension_deeplink(std::string_view url,
                                                                 std::string_view scheme) {
  auto link = parse_hierarchical(url, scheme);
  if (!link || link->host != "extensions") return std::nullopt;
  std::vector<std::string> segments;
  for (auto& segment : link->segments)
    if (!segment.empty()) segments.push_back(std::move(segment));
  if (segments.size() < 2) {
    kelvo::log_warn(kDeeplinkLogSource,
                    "Deep link missing extensionId or commandId: " + loggable_link(url));
    return std::nullopt;
  }
  if (!all_of_set(segments[0], "-_.")) {
    kelvo::log_warn(kDeeplinkLogSource, "Deep link extensionId contains invalid characters: " +
                                            loggable_link(segments[0]));
    return std::nullopt;
  }
  if (!all_of_set(segments[1], "-_")) {
    kelvo::log_warn(kDeeplinkLogSource, "Deep link commandId contains invalid characters: " +
                                            loggable_link(segments[1]));
    return std::nullopt;
  }
  ExtensionDeeplinkPayload payload{segments[0], segments[1], {}};
  if (link->query)
    for (auto& [name, value] : parse_form_urlencoded(*link->query))
      payload.args[std::move(name)] = std::move(value);
  return payload;
}

DeeplinkRoute classify_deeplink(std::string_view url, std::string_view scheme) {
  if (!is_deep_link_argument(url, scheme)) return UnroutableLink{};
  const std::string extensions_prefix = std::string(scheme) + "://extensions/";
  if (!url.starts_with(extensions_prefix)) return PassthroughLink{std::string(url)};
  if (auto payload = parse_extension_deeplink(url, scheme)) return std::move(*payload);
  return UnroutableLink{};
}

void dispatch_url(const DeeplinkEmitter& emit, std::string_view scheme, std::string_view url) {
  auto route = classify_deeplink(url, scheme);
  if (auto* passthrough = std::get_if<PassthroughLink>(&route)) {
    if (emit) emit("kelvo:deep-link", kelvo::Json(std::move(passthrough->url)));
  } else if (auto* payload = std::get_if<ExtensionDeeplinkPayload>(&route)) {
    kelvo::log_info(kDeeplinkLogSource, "[Deeplink] Extension trigger: " + payload->extension_id +
                                            "/" + payload->command_id);
    if (emit) emit("kelvo:deeplink:extension", kelvo::Json(*payload));
  } else {
    kelvo::log_warn(kDeeplinkLogSource,
                    "[Deeplink] Ignoring unroutable deep link: " + loggable_link(url));
  }
}

void PendingDeeplinks::push(std::string url) {
  std::lock_guard lock(mutex_);
  urls_.push_back(std::move(url));
}

std::vector<std::string> PendingDeeplinks::take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(urls_);
  return taken;
}

void PendingDeeplinks::set_scheme(std::string scheme) {
  std::lock_guard lock(mutex_);
  scheme_ = std::move(scheme);
}

std::string PendingDeeplinks::scheme() const {
  std::lock_guard lock(mutex_);
  return scheme_;
}

void flush_pending_deeplinks(const DeeplinkEmitter& emit, PendingDeeplinks& pending) {
  const std::string scheme = pending.scheme();
  for (const auto& url : pending.take()) dispatch_url(emit, scheme, url);
}

}  // namespace kelvo::launcher
