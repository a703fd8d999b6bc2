// The browser bridge's commands: tabs and pages through the companions,
// pairing, and extensions' subscriptions to browser events. Every failure
// but the event commands' answers its text as a plain string.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <memory>
#include <unordered_set>

#include "browser_service.h"
#include "kelvo/base/json.h"
#include "kelvo/browser_bridge/browser_bridge.h"
#include "kelvo/browser_bridge/commands.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/bind_coroutine.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/permission_checks/permission_checks.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::browser_bridge {

namespace {

using browser_bridge::BridgeState;
using browser_types::BrowserFamily;
using browser_types::BrowserId;
using browser_types::OpenUrlTarget;
using browser_types::PairDecision;
using permission_checks::PermissionChecks;
using BridgeAnswer = boost::asio::awaitable<Expected<kelvo::Json, std::string>>;

struct BrowserArgs {
  std::optional<BrowserId> browser;
};
KELVO_FIELDS(BrowserArgs, browser);

struct ListTabsArgs {
  std::optional<BrowserId> browser;
  std::optional<std::string> query;
};
KELVO_FIELDS(ListTabsArgs, browser, query);

struct TabArgs {
  std::string tab_id;
};
KELVO_FIELDS(TabArgs, tab_id);

struct OpenUrlArgs {
  std::optional<std::string> extension_id;
  std::string url;
  std::optional<OpenUrlTarget> target;
};
KELVO_FIELDS(OpenUrlArgs, extension_id, url, target);

struct QueryPageArgs {
  std::string tab_id;
  std::string selector;
  std::optional<std::vector<std::string>> attrs;
};
KELVO_FIELDS(QueryPageArgs, tab_id, selector, attrs);

struct ActOnPageArgs {
  std::string tab_id;
  browser_types::PageActionObject action;
};
KELVO_FIELDS(ActOnPageArgs, tab_id, action);

struct SearchWebArgs {
  std::string text;
  std::optional<BrowserId> browser;
};
KELVO_FIELDS(SearchWebArgs, text, browser);

struct FamilyArgs {
  BrowserFamily family;
};
KELVO_FIELDS(FamilyArgs, family);

struct ResolvePairingArgs {
  std::string pairing_id;
  PairDecision decision;
};
KELVO_FIELDS(ResolvePairingArgs, pairing_id, decision);

struct RevokePairingArgs {
  BrowserFamily family;
  std::string variant;
};
KELVO_FIELDS(RevokePairingArgs, family, variant);

browser_bridge::BrowserService service_of(ipc::Call& call, const BridgeState& state) {
  const auto& registry = call.managed_state();
  return browser_bridge::BrowserService(state, registry.try_get<platform::Opener>(),
                                        registry.try_get<platform::Workspace>());
}

template <class T>
Expected<kelvo::Json, std::string> as_json(Expected<T, std::string> result) {
  if (!result) return Unexpected(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return kelvo::Json(nullptr);
  } else {
    return kelvo::Json(std::move(*result));
  }
}

kelvo::Json browser_list_tabs(const ListTabsArgs& args, ipc::Call& call, BridgeState& state) {
  return kelvo::Json(service_of(call, state).list_tabs(args.browser, args.query));
}

kelvo::Json browser_get_active_tab(const BrowserArgs& args, ipc::Call& call, BridgeState& state) {
  auto tab = service_of(call, state).get_active_tab(args.browser);
  return tab ? kelvo::Json(*tab) : kelvo::Json(nullptr);
}

BridgeAnswer browser_activate_tab(TabArgs args, ipc::Call& call,
                                  std::shared_ptr<BridgeState> state) {
  const auto service = service_of(call, *state);
  auto running = service.activate_tab(std::move(args.tab_id));
  co_return as_json(co_await std::move(running));
}

BridgeAnswer browser_close_tab(TabArgs args, ipc::Call& call, std::shared_ptr<BridgeState> state) {
  const auto service = service_of(call, *state);
  auto running = service.close_tab(std::move(args.tab_id));
  co_return as_json(co_await std::move(running));
}

// An extension's call is held to its permission and to the schemes it may open.
Expected<void, std::string> check_extension_url(ipc::Call& call, const OpenUrlArgs& args) {
  if (!args.extension_id) return {};
  auto permissions = call.managed_state().try_get<PermissionChecks>();
  if (!permissions) return Unexpected(std::string("Permission denied: no permission registry"));
  if (auto allowed = permissions->check(args.extension_id, "browser:tabs.write"); !allowed)
    return Unexpected(allowed.error().message());
  if (auto allowed = permissions->check_url_scheme(*args.extension_id, args.url); !allowed)
    return Unexpected(allowed.error().message());
  return {};
}

BridgeAnswer browser_open_url(OpenUrlArgs args, ipc::Call& call,
                              std::shared_ptr<BridgeState> state) {
  if (auto checked = check_extension_url(call, args); !checked)
    co_return Unexpected(checked.error());
  const auto service = service_of(call, *state);
  auto running = service.open_url(std::move(args.url), std::move(args.target));
  co_return as_json(co_await std::move(running));
}

BridgeAnswer browser_get_current_page(BrowserArgs args, ipc::Call& call,
                                      std::shared_ptr<BridgeState> state) {
  const auto service = service_of(call, *state);
  auto running = service.get_current_page(std::move(args.browser));
  auto page = co_await std::move(running);
  if (!page) co_return Unexpected(std::move(page).error());
  co_return *page ? kelvo::Json(**page) : kelvo::Json(nullptr);
}

BridgeAnswer browser_query_page(QueryPageArgs args, ipc::Call& call,
                                std::shared_ptr<BridgeState> state) {
  const auto service = service_of(call, *state);
  auto running =
      service.query_page(std::move(args.tab_id), std::move(args.selector), std::move(args.attrs));
  co_return as_json(co_await std::move(running));
}

BridgeAnswer browser_act_on_page(ActOnPageArgs args, ipc::Call& call,
                                 std::shared_ptr<BridgeState> state) {
  const auto service = service_of(call, *state);
  auto running = service.act_on_page(std::move(args.tab_id), args.action.kind);
  co_return as_json(co_await std::move(running));
}

BridgeAnswer browser_search_web(SearchWebArgs args, ipc::Call& call,
                                std::shared_ptr<BridgeState> state) {
  const auto service = service_of(call, *state);
  auto running = service.search_web(std::move(args.text), std::move(args.browser));
  co_return as_json(co_await std::move(running));
}

bool browser_is_companion_installed(const FamilyArgs& args, ipc::Call& call, BridgeState& state) {
  return service_of(call, state).is_companion_installed_via(args.family);
}

kelvo::Json browser_get_most_recent_active_browser(BridgeState& state) {
  auto key = state.last_active->get();
  return key ? kelvo::Json(*key) : kelvo::Json(nullptr);
}

kelvo::Json browser_list_pending_pairings(BridgeState& state) {
  auto listed = kelvo::Json::array();
  for (const auto& pairing : state.pairings->pending_requests()) {
    auto dto = kelvo::Json::object();
    dto["id"] = pairing.id;
    dto["family"] = std::string(browser_types::wire_value(pairing.browser.family));
    dto["variant"] = pairing.browser.variant;
    // Where the request came from, for the user's prompt.
    dto["origin"] = pairing.origin ? kelvo::Json(*pairing.origin) : kelvo::Json(nullptr);
    listed.push_back(std::move(dto));
  }
  return listed;
}

Expected<void, std::string> browser_resolve_pairing(const ResolvePairingArgs& args,
                                                    BridgeState& state) {
  auto key = state.pairings->browser_for(args.pairing_id);
  if (!key) return Unexpected(std::move(key).error());
  if (args.decision == PairDecision::Deny)
    return state.pairings->resolve(args.pairing_id, args.decision, std::nullopt);
  const auto token = browser_bridge::generate_token();
  return browser_bridge::replace_token(*state.token_store, *key, token, [&] {
    return state.pairings->resolve(args.pairing_id, args.decision, token);
  });
}

Expected<kelvo::Json, std::string> browser_list_paired_browsers(BridgeState& state) {
  return as_json(state.token_store->list_paired());
}

// Revoking also closes the build's socket, so its events stop counting.
Expected<void, std::string> browser_revoke_pairing(const RevokePairingArgs& args,
                                                   BridgeState& state) {
  const browser_types::BrowserKey key{args.family, args.variant};
  if (auto removed = state.token_store->remove(key); !removed) return removed;
  state.companions->unregister(key, {1008, "unauthorized"});
  return {};
}

std::optional<browser_bridge::BrowserEventKind> event_kind_named(std::string_view name) {
  if (name == "tabs.changed" || name == "tabs-changed" || name == "tabsChanged")
    return browser_bridge::BrowserEventKind::TabsChanged;
  if (name == "page.changed" || name == "page-changed" || name == "pageChanged")
    return browser_bridge::BrowserEventKind::PageChanged;
  return std::nullopt;
}

std::string_view permission_for(browser_bridge::BrowserEventKind kind) {
  return kind == browser_bridge::BrowserEventKind::TabsChanged ? "browser:tabs.read"
                                                               : "browser:page.read";
}

ipc::Answer<std::string> browser_events_subscribe(const ipc::SubscribeArgs& args,
                                                  BridgeState& state,
                                                  const PermissionChecks& permissions) {
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for subscribe"));
  std::unordered_set<browser_bridge::BrowserEventKind> kinds;
  for (const auto& name : args.event_types)
    if (auto kind = event_kind_named(name)) kinds.insert(*kind);
  if (kinds.empty())
    return Unexpected(AppError::validation("at least one valid event type required"));
  for (const auto kind : kinds)
    KELVO_TRY(permissions.check(args.extension_id, permission_for(kind)));
  return state.event_hub->subscribe(*args.extension_id, std::move(kinds));
}

// Either read permission lets an extension end its own subscription.
ipc::Answer<void> browser_events_unsubscribe(const ipc::UnsubscribeArgs& args, BridgeState& state,
                                             const PermissionChecks& permissions) {
  if (!permissions.check(args.extension_id, "browser:tabs.read"))
    KELVO_TRY(permissions.check(args.extension_id, "browser:page.read"));
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for unsubscribe"));
  return state.event_hub->unsubscribe(*args.extension_id, args.subscription_id);
}

}  // namespace

const ipc::CommandSet kBrowserCommands = {
    {"browser_list_tabs", ipc::Async, ipc::bind<&browser_list_tabs>},
    {"browser_get_active_tab", ipc::Async, ipc::bind<&browser_get_active_tab>},
    {"browser_activate_tab", ipc::Async, ipc::bind<&browser_activate_tab>},
    {"browser_close_tab", ipc::Async, ipc::bind<&browser_close_tab>},
    {"browser_open_url", ipc::Async, ipc::bind<&browser_open_url>},
    {"browser_get_current_page", ipc::Async, ipc::bind<&browser_get_current_page>},
    {"browser_query_page", ipc::Async, ipc::bind<&browser_query_page>},
    {"browser_act_on_page", ipc::Async, ipc::bind<&browser_act_on_page>},
    {"browser_search_web", ipc::Async, ipc::bind<&browser_search_web>},
    {"browser_is_companion_installed", ipc::Async, ipc::bind<&browser_is_companion_installed>},
    {"browser_get_most_recent_active_browser", ipc::Sync,
     ipc::bind<&browser_get_most_recent_active_browser>},
    {"browser_list_pending_pairings", ipc::Async, ipc::bind<&browser_list_pending_pairings>},
    {"browser_resolve_pairing", ipc::Async, ipc::bind<&browser_resolve_pairing>},
    {"browser_list_paired_browsers", ipc::Async, ipc::bind<&browser_list_paired_browsers>},
    {"browser_revoke_pairing", ipc::Async, ipc::bind<&browser_revoke_pairing>},
    {"browser_events_subscribe", ipc::Sync, ipc::bind<&browser_events_subscribe>},
    {"browser_events_unsubscribe", ipc::Sync, ipc::bind<&browser_events_unsubscribe>},
};

}  // namespace kelvo::browser_bridge
