#include "kelvo/app_config/url_pattern.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "wildcard.h"

#include "kelvo/base/ascii.h"

namespace kelvo::app_config {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSpecialSchemes = {
    {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}, {"file", ""}}};

bool is_special(std::string_view scheme) {
  return std::any_of(kSpecialSchemes.begin(), kSpecialSchemes.end(),
                     [&](const auto& s) { return s.first == scheme; });
}

std::string_view default_port(std::string_view scheme) {
  for (const auto& [name, port] : kSpecialSchemes) {
    if (name == scheme) return port;
  }
  return {};
}

bool scheme_char(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) || (!first && (std::isdigit(u) || c == '+' || c == '-' || c == '.'));
}

bool host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == '~';
}

// "/a/./b/../c" -> "/a/c"
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  bool trailing = false;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(start, slash - start);
    trailing = false;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      trailing = true;
    } else if (segment == ".") {
      trailing = true;
    } else {
      kept.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (trailing || out.empty()) out += '/';
  return out;
}

struct Tail {
  std::string_view path;
  std::optional<std::string_view> search;
  std::optional<std::string_view> hash;
};

Tail split_tail(std::string_view rest) {
  Tail tail;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    tail.hash = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (auto query = rest.find('?'); query != std::string_view::npos) {
    tail.search = rest.substr(query + 1);
    rest = rest.substr(0, query);
  }
  tail.path = rest;
  return tail;
}

}  // namespace

std::optional<UrlComponents> parse_url(std::string_view input) {
  std::string url;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }
  auto not_space = [](unsigned char c) { return c > ' '; };
  url.erase(url.begin(), std::find_if(url.begin(), url.end(), not_space));
  url.erase(std::find_if(url.rbegin(), url.rend(), not_space).base(), url.end());

  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(url[i], i == 0)) return std::nullopt;
  }
  UrlComponents out;
  out.protocol = ascii::lower(std::string_view(url).substr(0, colon));
  const bool special = is_special(out.protocol);
  std::string rest = url.substr(colon + 1);
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');

  std::string_view view = rest;
  const bool skips_slashes = special && out.protocol != "file";
  if (skips_slashes || view.starts_with("//")) {
    if (skips_slashes) {
      while (view.starts_with('/')) view.remove_prefix(1);
    } else {
      view.remove_prefix(2);
    }
    const std::size_t end = std::min(view.find_first_of("/?#"), view.size());
    std::string_view authority = view.substr(0, end);
    view.remove_prefix(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      const auto split = userinfo.find(':');
      out.username = std::string(userinfo.substr(0, split));
      if (split != std::string_view::npos) out.password = std::string(userinfo.substr(split + 1));
    }
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {
      const auto close = host.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < host.size()) {
        if (host[close + 1] != ':') return std::nullopt;
        port = host.substr(close + 2);
      }
      host = host.substr(0, close + 1);
      if (!std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
          })) {
        return std::nullopt;
      }
    } else {
      if (auto sep = host.rfind(':'); sep != std::string_view::npos) {
        port = host.substr(sep + 1);
        host = host.substr(0, sep);
      }
      if (!std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
    }
    if (host.empty() && special && out.protocol != "file") return std::nullopt;
    out.hostname = ascii::lower(host);
    if (!port.empty()) {
      unsigned value = 0;
      auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (ec != std::errc{} || ptr != port.data() + port.size() || value > 65535) {
        return std::nullopt;
      }
      out.port = std::to_string(value);
      if (out.port == default_port(out.protocol)) out.port.clear();
    }
  }
  const Tail tail = split_tail(view);
  out.pathname = std::string(tail.path);
  if (special) out.pathname = remove_dot_segments(out.pathname.empty() ? "/" : out.pathname);
  out.search = std::string(tail.search.value_or(""));
  out.hash = std::string(tail.hash.value_or(""));
  return out;
}

kelvo::Expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return kelvo::Unexpected("URL pattern \"" + std::string(text) + "\": " + std::string(why));
  };
  if (text.empty()) return fail("is empty");
  if (text.find_first_of("(){}\\") != std::string_view::npos) {
    return fail("uses groups or escapes, which are not supported");
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("has no protocol");
  UrlPattern pattern;
  pattern.pattern_ = std::string(text);
  UrlComponents& parts = pattern.parts_;
  parts.protocol = ascii::lower(text.substr(0, colon));
  if (parts.protocol != "*") {
    for (std::size_t i = 0; i < parts.protocol.size(); ++i) {
      if (!scheme_char(parts.protocol[i], i == 0)) return fail("has an invalid protocol");
    }
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  parts.username = "*";
  parts.password = "*";
#pragma GCC diagnostic pop
  std::string_view rest = text.substr(colon + 1);
  const bool special = is_special(parts.protocol);
  bool path_given = false;

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (authority.find('@') != std::string_view::npos) {
      return fail("names a user, which is not supported");
    }
    std::string_view port;
    if (auto sep = authority.find(':'); sep != std::string_view::npos) {
      port = authority.substr(sep + 1);
      authority = authority.substr(0, sep);
      if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) {
            return c == '*' || std::isdigit(static_cast<unsigned char>(c));
          })) {
        return fail("has an invalid port");
      }
    }
    if (authority.empty()) return fail("has no hostname");
    if (!std::all_of(authority.begin(), authority.end(),
                     [](char c) { return c == '*' || host_char(c); })) {
      return fail("has an invalid hostname");
    }
    parts.hostname = ascii::lower(authority);
    parts.port = std::string(port);
    if (parts.port == default_port(parts.protocol)) parts.port.clear();
  } else {
    path_given = !rest.empty();
  }
  if (rest.substr(0, std::min(rest.find_first_of("?#"), rest.size())).find(':') !=
      std::string_view::npos) {
    return fail("uses named groups, which are not supported");
  }
  const Tail tail = split_tail(rest);
  path_given = path_given || !tail.path.empty();
  if (path_given) {
    parts.pathname = std::string(tail.path);
  } else if (tail.search || tail.hash) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    parts.pathname = special ? "/" : "";
#pragma GCC diagnostic pop
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    parts.pathname = "*";
#pragma GCC diagnostic pop
  }
  parts.search = tail.search ? std::string(*tail.search) : (tail.hash ? "" : "*");
  parts.hash = tail.hash ? std::string(*tail.hash) : "*";
  return pattern;
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parsed = parse_url(url);
  if (!parsed) return false;
  auto match = [](const std::string& pattern, const std::string& value) {
    return detail::wildcard_match(pattern, value, false);
  };
  return match(parts_.protocol, parsed->protocol) && match(parts_.username, parsed->username) &&
         match(parts_.password, parsed->password) && match(parts_.hostname, parsed->hostname) &&
         match(parts_.port, parsed->port) && match(parts_.pathname, parsed->pathname) &&
         match(parts_.search, parsed->search) && match(parts_.hash, parsed->hash);
}

}  // namespace kelvo::app_config
