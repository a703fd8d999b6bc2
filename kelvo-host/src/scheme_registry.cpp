#include "kelvo/host/scheme_registry.h"

#include <algorithm>
#include <mutex>

#include "kelvo/base/ascii.h"

namespace kelvo::host {
std::optional<std::string_view> SchemeRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (ascii::iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::optional<std::string> scheme_of(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string scheme = ascii::lower(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") return scheme;
  const auto authority = url.substr(separator + 3);
  auto host = ascii::lower(authority.substr(0, authority.find_first_of(":/?#")));
  constexpr std::string_view kLocalhost = ".localhost";
  if (host.size() > kLocalhost.size() && host.ends_with(kLocalhost))
    return host.substr(0, host.size() - kLocalhost.size());
  return scheme;
}

bool SchemeRegistry::register_scheme(std::string_view name, SchemeHandler handler) {
  if (name.empty() || !handler) return false;
  std::unique_lock lock(mutex_);
  return handlers_.try_emplace(ascii::lower(name), std::move(handler)).second;
}

bool SchemeRegistry::has(std::string_view name) const {
  std::shared_lock lock(mutex_);
  return handlers_.find(ascii::lower(name)) != handlers_.end();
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
