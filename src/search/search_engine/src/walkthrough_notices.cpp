/*
 * Feeds item launches and favorite counts to the managed WalkthroughHooks and, when that completes
 * something, emits the walkthrough's current snapshot on the event bridge. Callers get no result:
 * without registered hooks both entry points do nothing, and an evaluation error is logged and
 * goes no further.
 */
#include "kelvo/search_engine/walkthrough_notices.h"

#include "kelvo/base/json.h"

#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/host/managed_state.h"
#include "log_source.h"

namespace kelvo::search_engine {

namespace {

void announce_if_completed(const host::ManagedState& app, WalkthroughHooks& walkthrough,
                           const std::vector<std::string>& completed) {
  // An empty list means nothing was newly completed, so no event goes out for it.
  if (completed.empty()) return;
  // A snapshot that cannot be built is dropped: the next change sends one.
  auto snapshot = walkthrough.snapshot();
  if (!snapshot) return;
  event_bridge::bridge_emit(app, "kelvo:walkthrough:changed", std::move(*snapshot));
}

}  // namespace

void notify_walkthrough(const host::ManagedState& app, std::string_view item_id) {
  auto walkthrough = app.try_get<WalkthroughHooks>();
  if (!walkthrough) return;
  auto completed = walkthrough->on_item_launched(item_id);
  if (!completed) {
    log_warn(kLogSource, "walkthrough evaluation failed for '" + std::string(item_id) +
                             "': " + completed.error().message());
    return;
  }
  announce_if_completed(app, *walkthrough, *completed);
}

void notify_favorite_walkthrough(const host::ManagedState& app, std::uint32_t favorites) {
  auto walkthrough = app.try_get<WalkthroughHooks>();
  if (!walkthrough) return;
  // Set before evaluate() so that this evaluation runs with the new count.
  walkthrough->set_probe("favorites.count", favorites);
  auto completed = walkthrough->evaluate();
  if (!completed) {
    log_warn(kLogSource, "walkthrough favorite probe failed: " + completed.error().message());
    return;
  }
  announce_if_completed(app, *walkthrough, *completed);
}

}  // namespace kelvo::search_engine
