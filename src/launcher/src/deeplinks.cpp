#include "kelvo/launcher/deeplinks.h"

#include <nlohmann/json.hpp>

#include "kelvo/base/log.h"
#include "kelvo/launcher/secondary_launch.h"

namespace kelvo::launcher {

void dispatch_url(const DeeplinkEmitter& emit, std::string_view scheme, std::string_view url) {
  const std::string extensions_prefix = std::string(scheme) + "://extensions/";
  bool routable = is_deep_link_argument(url, scheme) &&
                  url.substr(0, extensions_prefix.size()) != extensions_prefix;
  if (!routable) {
    kelvo::log_warn("kelvo::deeplink",
                    "[Deeplink] Ignoring unroutable deep link: " + std::string(url));
    return;
  }
  if (emit) emit("kelvo:deep-link", nlohmann::json(std::string(url)));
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

}  // namespace kelvo::launcher
