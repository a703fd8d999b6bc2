#include "kelvo/app_config/plugin_settings.h"

#include <algorithm>
#include <cctype>

#include "kelvo/base/ascii.h"

namespace kelvo::app_config {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

kelvo::Expected<std::string, std::string> update_request_url(std::string_view endpoint,
                                                             std::string_view target,
                                                             std::string_view arch,
                                                             std::string_view current_version) {
  constexpr std::string_view kSecure = "https://";
  const bool secure = endpoint.size() >= kSecure.size() &&
                      ascii::iequals(endpoint.substr(0, kSecure.size()), kSecure);
  if (!secure) {
    return kelvo::Unexpected(
        std::string("The configured updater endpoint must use a secure protocol like `https`."));
  }
  std::string url(endpoint);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

}  // namespace kelvo::app_config
