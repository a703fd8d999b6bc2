#include "kelvo/host/scheme_registry.h"

#include <algorithm>
#include <mutex>

namespace kelvo::host {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string_view> SchemeRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::optional<std::string> scheme_of(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string scheme = to_lower(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") return scheme;
  const auto authority = url.substr(separator + 3);
  auto host = to_lower(authority.substr(0, authority.find_first_of(":/?#")));
  constexpr std::string_view kLocalhost = ".localhost";
  if (host.size() > kLocalhost.size() && host.ends_with(kLocalhost))
    return host.substr(0, host.size() - kLocalhost.size());
  return scheme;
}

bool SchemeRegistry::register_scheme(std::string_view name, SchemeHandler handler) {
  if (name.empty() || !handler) return false;
  std::unique_lock lock(mutex_);
  return handlers_.try_emplace(to_lower(name), std::move(handler)).second;
}

bool SchemeRegistry::has(std::string_view name) const {
  std::shared_lock lock(mutex_);
  return handlers_.find(to_lower(name)) != handlers_.end();
}

std::optional<HttpResponse> SchemeRegistry::respond(const SchemeRequest& request) const {
  const auto scheme = scheme_of(request.url);
  if (!scheme) return std::nullopt;
  const SchemeHandler* handler = nullptr;
  {
    std::shared_lock lock(mutex_);
    auto it = handlers_.find(*scheme);
    if (it == handlers_.end()) return std::nullopt;
    handler = &it->second;
  }
  // Entries are never removed or replaced, so the handler outlives the lock.
  return (*handler)(request);
}

}  // namespace kelvo::host
