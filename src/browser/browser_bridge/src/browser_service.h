#pragma once
// The tab and page side of the browser service, built per call over the
// bridge state: tab listings come from the tab cache without asking any
// browser; everything that acts on a browser is one request to one
// companion, which is then brought to the front.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/browser_bridge/bridge_state.h"

namespace kelvo::platform {
class Opener;
class Workspace;
}  // namespace kelvo::platform

namespace kelvo::browser_bridge {

using browser_types::BrowserFamily;
using browser_types::BrowserId;
using browser_types::OpenUrlTarget;
using browser_types::PageAction;
using browser_types::PageMatch;

struct OpenStrategy {
  struct Companion {
    BrowserKey key;
  };
  struct NoCompanion {};
  struct TargetUnreachable {};
  std::variant<Companion, NoCompanion, TargetUnreachable> form;
};

// The requested build when connected, else the one connected build of its
// family; with none requested, the earliest connection.
OpenStrategy resolve_open_strategy(const std::optional<BrowserKey>& requested,
                                   const std::vector<BrowserKey>& connected);
// "chromium/chrome, firefox/firefox"
std::string describe_keys(const std::vector<BrowserKey>& keys);

// The desktop ids this program's workspace names a build's application by.
std::vector<std::string> application_ids(const BrowserKey& key);
// Brings the build's application forward when it runs, else the one running
// application of its family; quietly nothing otherwise.
void activate(platform::Workspace* workspace, const BrowserKey& key);

class BrowserService {
 public:
  BrowserService(BridgeState state, std::shared_ptr<platform::Opener> opener,
                 std::shared_ptr<platform::Workspace> workspace)
      : state_(std::move(state)), opener_(std::move(opener)), workspace_(std::move(workspace)) {}

  std::vector<Tab> list_tabs(const std::optional<BrowserId>& browser,
                             const std::optional<std::string>& query) const;
  std::optional<Tab> get_active_tab(const std::optional<BrowserId>& browser) const;
  boost::asio::awaitable<Expected<void, std::string>> activate_tab(std::string tab_id) const;
  boost::asio::awaitable<Expected<void, std::string>> close_tab(std::string tab_id) const;
  boost::asio::awaitable<Expected<void, std::string>> open_url(
      std::string url, std::optional<OpenUrlTarget> target) const;
  boost::asio::awaitable<Expected<std::optional<PageSnapshot>, std::string>> get_current_page(
      std::optional<BrowserId> browser) const;
  boost::asio::awaitable<Expected<std::vector<PageMatch>, std::string>> query_page(
      std::string tab_id, std::string selector,
      std::optional<std::vector<std::string>> attrs) const;
  boost::asio::awaitable<Expected<void, std::string>> act_on_page(std::string tab_id,
                                                                  PageAction action) const;
  boost::asio::awaitable<Expected<void, std::string>> search_web(
      std::string text, std::optional<BrowserId> browser) const;
  bool is_companion_installed_via(BrowserFamily family) const;
  std::optional<BrowserKey> most_recent_active_browser() const;

 private:
  Expected<Tab, std::string> find_tab(const std::string& tab_id) const;

  BridgeState state_;
  std::shared_ptr<platform::Opener> opener_;
  std::shared_ptr<platform::Workspace> workspace_;
};

}  // namespace kelvo::browser_bridge
