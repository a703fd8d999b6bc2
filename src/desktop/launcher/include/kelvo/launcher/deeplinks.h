#pragma once
// Links of the program's own scheme. "<scheme>://extensions/<extension>/<command>?<args>"
// names an extension command and goes to the front end as
// "kelvo:deeplink:extension"; any other link of the scheme goes on whole as
// "kelvo:deep-link" (sign-in and OAuth callbacks); the rest is logged and
// dropped. Links the program was started with wait in PendingDeeplinks until
// the front end asks for them.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::launcher {

// Sends an event to the web views.
using DeeplinkEmitter = std::function<void(const std::string& event, const kelvo::Json& payload)>;

struct ExtensionDeeplinkPayload {
  std::string extension_id;
  std::string command_id;
  std::map<std::string, std::string> args;  // the decoded query; a repeated key keeps its last
  bool operator==(const ExtensionDeeplinkPayload&) const = default;
};
void to_json(kelvo::Json& out, const ExtensionDeeplinkPayload& payload);

struct PassthroughLink {
  std::string url;
};
struct UnroutableLink {};
using DeeplinkRoute = std::variant<PassthroughLink, ExtensionDeeplinkPayload, UnroutableLink>;

// By exact byte prefixes: not "<scheme>://" is unroutable, not
// "<scheme>://extensions/" passes through, else the extension parse decides.
DeeplinkRoute classify_deeplink(std::string_view url, std::string_view scheme);

// Parsed as the WHATWG URL standard does: the scheme and the host
// "extensions", the first two non-empty path segments as ids (kept encoded;
// the extension id of letters, digits, "-", "_" and ".", the command id
// without "."), the query as application/x-www-form-urlencoded pairs.
std::optional<ExtensionDeeplinkPayload> parse_extension_deeplink(std::string_view url,
                                                                 std::string_view scheme);

// The name/value pairs of a form-encoded query ("+" is a space, escapes
// decoded, bad UTF-8 replaced), in order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// The link as logs may show it: scheme, host and path only (no user
// information, query or fragment, which may carry credentials or codes),
// bad bytes replaced and cut to a bounded length.
std::string loggable_link(std::string_view url);

void dispatch_url(const DeeplinkEmitter& emit, std::string_view scheme, std::string_view url);

class PendingDeeplinks {
 public:
  void push(std::string url);
  // The whole list in arrival order; leaves it empty.
  std::vector<std::string> take();

  // The scheme the links are dispatched with; "kelvo" until start-up sets it.
  void set_scheme(std::string scheme);
  std::string scheme() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::string scheme_ = "kelvo";
};

// Takes the queue and dispatches each link, in order.
void flush_pending_deeplinks(const DeeplinkEmitter& emit, PendingDeeplinks& pending);

}  // namespace kelvo::launcher
