/*
 * Keeps the latest set of opened URLs, beginning with those from startup, and passes each new set
 * to the listeners after storing it, outside the lock, so they can call current().
 */
#include "kelvo/host/deep_link_plugin.h"

namespace kelvo::host {

DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> start_urls)
    : current_(std::move(start_urls)) {}

std::vector<std::string> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::shared_ptr<void> DeepLinkPlugin::on_open_url(DeepLinkListener listener) {
  return listeners_.add(std::move(listener));
}

void DeepLinkPlugin::open_urls(std::vector<std::string> urls) {
  {
    std::lock_guard lock(mutex_);
    current_ = urls;
  }
  listeners_.call(urls);
}

}  // namespace kelvo::host
