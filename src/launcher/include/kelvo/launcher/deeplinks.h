#pragma once
// Links of the program's own scheme: those the program was started with wait
// in PendingDeeplinks until the front end asks for them; the others are
// dispatched to the front end as they arrive.

#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::launcher {

// Sends an event to the web views.
using DeeplinkEmitter =
    std::function<void(const std::string& event, const nlohmann::json& payload)>;

// A link of `scheme` goes to the front end as "kelvo:deep-link" with the link
// text; anything else is only logged (a warning). Links addressed to an extension command
// ("<scheme>://extensions/...") are not routed yet and are logged as
// unroutable rather than handed on in the wrong event.
void dispatch_url(const DeeplinkEmitter& emit, std::string_view scheme, std::string_view url);

class PendingDeeplinks {
 public:
  void push(std::string url);
  // The whole list in arrival order; leaves it empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

}  // namespace kelvo::launcher
