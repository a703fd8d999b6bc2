/*
 * Carries out the browser commands by combining what companions last reported with requests sent
 * to them live. Listing and finding tabs reads the tab cache alone. Commands on a tab look it up
 * there first, which yields the browser to ask, then await that companion's answer. Opening a URL
 * and searching have no tab to go by, so they choose a companion from the connected builds. A
 * window is brought forward only after the companion has reported success, and failures come back
 * as text.
 */
#include "browser_service.h"

#include <chrono>

#include "kelvo/base/log.h"
#include "kelvo/base/lower_case.h"
#include "kelvo/platform/opener.h"

namespace kelvo::browser_bridge {

namespace {

// Both limits cover the whole exchange, including the wait for room in the connection's queue.
// Requests that read or act on a page get the longer one.
constexpr std::chrono::seconds kActTimeout{5};
constexpr std::chrono::seconds kPageTimeout{10};

std::string short_form(const BrowserKey& key) {
  return std::string(browser_types::wire_value(key.family)) + "/" + key.variant;
}

// The build to bring forward: the one asked for when the request went to a
// substitute of its family, else the one that was asked.
BrowserKey activation_key(const BrowserKey& sent_to, const std::optional<BrowserKey>& requested) {
  // If LibreWolf was requested but only Firefox is connected, the request goes to Firefox while
  // LibreWolf is the first choice for activation. Without a request, the build that was sent to is
  // used.
  if (requested && requested->family == sent_to.family) return *requested;
  return sent_to;
}

}  // namespace

// Picks where a request goes. With no browser named, the earliest connection wins, or there is no
// companion at all. With one named, an exact match wins, then a lone connected build of the same
// family. A named browser never ends in NoCompanion, even when nothing is connected, so callers
// can tell an unmet wish from an empty bridge.
OpenStrategy resolve_open_strategy(const std::optional<BrowserKey>& requested,
                                   const std::vector<BrowserKey>& connected) {
  if (!requested) {
    if (connected.empty()) return {OpenStrategy::NoCompanion{}};
    return {OpenStrategy::Companion{connected.front()}};
  }
  const BrowserKey* substitute = nullptr;
  std::size_t of_family = 0;
  for (const auto& key : connected) {
    // An exact match ends the search at once, even after several builds of the family have been
    // counted.
    if (key == *requested) return {OpenStrategy::Companion{key}};
    if (key.family == requested->family) {
      ++of_family;
      substitute = &key;
    }
  }
  // Two or more candidates are ambiguous: a request for Edge with Chrome and Brave connected is
  // unreachable, whereas with Chrome alone it goes to Chrome.
  if (of_family == 1) return {OpenStrategy::Companion{*substitute}};
  return {OpenStrategy::TargetUnreachable{}};
}

std::string describe_keys(const std::vector<BrowserKey>& keys) {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += ", ";
    out += short_form(key);
  }
  return out;
}

// An absent or empty query keeps every tab. Otherwise a tab stays if its title or URL contains the
// text, ignoring case: "GIT" finds a tab titled "Digits".
std::vector<Tab> BrowserService::list_tabs(const std::optional<BrowserId>& browser,
                                           const std::optional<std::string>& query) const {
  auto tabs = browser ? state_.tab_cache->get(browser_types::key_of(*browser))
                      : state_.tab_cache->list_all();
  if (!query || query->empty()) return tabs;
  const auto needle = lower_case(*query);
  std::erase_if(tabs, [&](const Tab& tab) {
    return lower_case(tab.title).find(needle) == std::string::npos &&
           lower_case(tab.url).find(needle) == std::string::npos;
  });
  return tabs;
}

// Without a browser, the first active tab in the cache's order is taken. Several browsers can each
// have one, and the browser that reported first then wins, not the one focused last.
std::optional<Tab> BrowserService::get_active_tab(const std::optional<BrowserId>& browser) const {
  if (browser) return state_.tab_cache->active_tab(browser_types::key_of(*browser));
  for (auto& tab : state_.tab_cache->list_all())
    if (tab.is_active) return tab;
  return std::nullopt;
}

// Searches the tabs of all browsers, since an id arrives without its browser; the first match is
// returned. The result is only as fresh as the last report, so the tab may have closed since.
Expected<Tab, std::string> BrowserService::find_tab(const std::string& tab_id) const {
  for (auto& tab : state_.tab_cache->list_all())
    if (tab.id == tab_id) return tab;
  return Unexpected("tab not found: " + tab_id);
}

boost::asio::awaitable<Expected<void, std::string>> BrowserService::activate_tab(
    std::string tab_id) const {
  auto tab = find_tab(tab_id);
  if (!tab) co_return Unexpected(tab.error());
  const auto key = browser_types::key_of(tab->browser);
  auto sending =
      state_.companions->send_req(key, "tabs.activate", {{"tabId", tab->id}}, kActTimeout);
  auto sent = co_await std::move(sending);
  if (!sent) co_return Unexpected(sent.error());
  // Selecting the tab happens inside the browser; raising the application is a separate step. Its
  // outcome is not checked, so the command succeeds even if no window comes forward.
  activate(workspace_.get(), key);
  co_return Expected<void, std::string>{};
}

boost::asio::awaitable<Expected<void, std::string>> BrowserService::close_tab(
    std::string tab_id) const {
  auto tab = find_tab(tab_id);
  if (!tab) co_return Unexpected(tab.error());
  auto sending = state_.companions->send_req(browser_types::key_of(tab->browser), "tabs.close",
                                             {{"tabId", tab->id}}, kActTimeout);
  auto sent = co_await std::move(sending);
  if (!sent) co_return Unexpected(sent.error());
  co_return Expected<void, std::string>{};
}

// The companion's result is dropped; only success or the failure text reaches the caller.
boost::asio::awaitable<Expected<void, std::string>> BrowserService::act_on_page(
    std::string tab_id, PageAction action) const {
  auto tab = find_tab(tab_id);
  if (!tab) co_return Unexpected(tab.error());
  auto sending =
      state_.companions->send_req(browser_types::key_of(tab->browser), "page.action",
                                  {{"action", action}, {"tabId", tab->id}}, kPageTimeout);
  auto sent = co_await std::move(sending);
  if (!sent) co_return Unexpected(sent.error());
  co_return Expected<void, std::string>{};
}

boost::asio::awaitable<Expected<std::vector<PageMatch>, std::string>> BrowserService::query_page(
    std::string tab_id, std::string selector, std::optional<std::vector<std::string>> attrs) const {
  auto tab = find_tab(tab_id);
  if (!tab) co_return Unexpected(tab.error());
  // The attrs field is always sent, as null when the caller gave no list, which keeps it distinct
  // from an empty list.
  kelvo::Json params = {{"attrs", attrs ? kelvo::Json(*attrs) : kelvo::Json()},
                        {"selector", selector},
                        {"tabId", tab->id}};
  auto sending = state_.companions->send_req(browser_types::key_of(tab->browser), "page.query",
                                             std::move(params), kPageTimeout);
  auto sent = co_await std::move(sending);
  if (!sent) co_return Unexpected(sent.error());
  // The answer comes from outside the process, so its shape is checked before use, and a malformed
  // one becomes an error.
  auto matches = browser_types::read_page_matches(*sent);
  if (!matches) co_return Unexpected("invalid PageMatch list: " + matches.error());
  co_return std::move(*matches);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<Expected<std::optional<PageSnapshot>, std::string>>
BrowserService::get_current_page(std::optional<BrowserId> browser) const {
  auto tab = get_active_tab(browser);
  // Having no active tab is a success with an empty value, not an error, and no request is sent.
  if (!tab) co_return std::optional<PageSnapshot>();
  auto sending = state_.companions->send_req(browser_types::key_of(tab->browser), "page.snapshot",
                                             {{"tabId", tab->id}}, kPageTimeout);
  auto sent = co_await std::move(sending);
  if (!sent) co_return Unexpected(sent.error());
  auto page = browser_types::read_page_snapshot(*sent);
  if (!page) co_return Unexpected("invalid PageSnapshot: " + page.error());
  co_return std::optional<PageSnapshot>(std::move(*page));
}
#pragma GCC diagnostic pop

boost::asio::awaitable<Expected<void, std::string>> BrowserService::open_url(
    std::string url, std::optional<OpenUrlTarget> target) const {
  std::optional<BrowserKey> requested;
  if (target && target->browser) requested = browser_types::key_of(*target->browser);
  const auto connected = state_.companions->list_connected();
  const auto strategy = resolve_open_strategy(requested, connected);
  if (const auto* companion = std::get_if<OpenStrategy::Companion>(&strategy.form)) {
    // A missing target and an unset flag both mean no new window.
    const bool new_window = target && target->new_window.value_or(false);
    auto sending = state_.companions->send_req(
        companion->key, "tabs.open", {{"newWindow", new_window}, {"url", url}}, kActTimeout);
    auto sent = co_await std::move(sending);
    if (!sent) co_return Unexpected(sent.error());
    activate(workspace_.get(), activation_key(companion->key, requested));
    co_return Expected<void, std::string>{};
  }
  // A named browser that can't be reached is an error; the URL is not handed to the system's
  // default browser instead.
  if (std::holds_alternative<OpenStrategy::TargetUnreachable>(strategy.form)) {
    log_warn("browser", "[browser] open_url target unreachable: requested " +
                            short_form(*requested) + ", connected [" + describe_keys(connected) +
                            "]");
    co_return Unexpected(std::string("requested browser has no connected companion"));
  }
  // Reached only when no browser was named and none is connected, so the operating system chooses
  // where the URL opens.
  if (!opener_) co_return Unexpected(std::string("OS opener failed: no opener"));
  if (auto opened = opener_->open_url(url, std::nullopt); !opened)
    co_return Unexpected("OS opener failed: " + opened.error().message());
  co_return Expected<void, std::string>{};
}

boost::asio::awaitable<Expected<void, std::string>> BrowserService::search_web(
    std::string text, std::optional<BrowserId> browser) const {
  std::optional<BrowserKey> requested;
  if (browser) requested = browser_types::key_of(*browser);
  const auto connected = state_.companions->list_connected();
  const auto strategy = resolve_open_strategy(requested, connected);
  if (const auto* companion = std::get_if<OpenStrategy::Companion>(&strategy.form)) {
    auto sending =
        state_.companions->send_req(companion->key, "search.web", {{"text", text}}, kActTimeout);
    auto sent = co_await std::move(sending);
    if (!sent) co_return Unexpected(sent.error());
    activate(workspace_.get(), activation_key(companion->key, requested));
    co_return Expected<void, std::string>{};
  }
  if (std::holds_alternative<OpenStrategy::TargetUnreachable>(strategy.form)) {
    log_warn("browser", "[browser] search_web target unreachable: requested " +
                            short_form(*requested) + ", connected [" + describe_keys(connected) +
                            "]");
    co_return Unexpected(std::string("requested browser has no connected companion"));
  }
  // Unlike opening a URL, a search has no fallback through the operating system: it needs a
  // companion to run it.
  co_return Unexpected(std::string("no companion connected"));
}

// Judged by live connections alone, so the answer is false while a companion of the family is not
// connected.
bool BrowserService::is_companion_installed_via(BrowserFamily family) const {
  for (const auto& key : state_.companions->list_connected())
    if (key.family == family) return true;
  return false;
}

// Empty until a browser has been recorded as active.
std::optional<BrowserKey> BrowserService::most_recent_active_browser() const {
  return state_.last_active->get();
}

}  // namespace kelvo::browser_bridge
