#pragma once
// The "deep-link" plug-in: links with the application's URL scheme. The
// links the process was started with are its current links; later ones (a
// second launch, or a test) reach the listeners.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/host/listener_list.h"

namespace kelvo::host {

using DeepLinkListener = std::function<void(const std::vector<std::string>& urls)>;

class DeepLinkPlugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> start_urls = {});

  // The links of the latest opening (the start links until another comes).
  std::vector<std::string> current() const;
  // Keeps the listener while the handle lives.
  std::shared_ptr<void> on_open_url(DeepLinkListener listener);
  // Links arrive: they become current and every listener gets them.
  void open_urls(std::vector<std::string> urls);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
  ListenerList<DeepLinkListener> listeners_;
};

}  // namespace kelvo::host
