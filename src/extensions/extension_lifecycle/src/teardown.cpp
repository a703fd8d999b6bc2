#include "teardown.h"

#include "kelvo/base/log.h"
#include "kelvo/dynamic_commands/registry.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::extension_lifecycle::detail {

std::string fill(std::string_view pattern, std::string_view id, std::string_view n,
                 std::string_view error) {
  std::string out(pattern);
  auto replace = [&](std::string_view key, std::string_view value) {
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size())) {
      out.replace(at, key.size(), value);
    }
  };
  replace("{n}", n);
  replace("{error}", error);
  replace("{id}", id);
  return out;
}

void evict_http_clients(const host::ManagedState& app, const std::string& id,
                        std::string_view reason) {
  auto pool = app.try_get<neighbours::HttpClientPool>();
  if (!pool) return;
  const std::size_t evicted = pool->evict_extension(id);
  if (evicted == 0) return;
  log_info(kLogSource, "Evicted " + std::to_string(evicted) + " HTTP client pool entry(s) for " +
                           std::string(reason) + " extension '" + id + "'");
}

void close_web_sockets(const host::ManagedState& app, const std::string& id,
                       std::string_view done) {
  auto sockets = app.try_get<neighbours::WebSockets>();
  if (!sockets) return;
  if (const std::size_t closed = sockets->close_all_for_extension(id); closed > 0) {
    log_info(kLogSource, fill(done, id, std::to_string(closed)));
  }
}

void drop_dynamic_commands(const host::ManagedState& app, const std::string& id,
                           std::string_view dropped, std::string_view search_failed) {
  auto registry = app.try_get<dynamic_commands::DynamicCommandRegistry>();
  if (!registry) return;
  const auto removed = registry->clear_for_extension(id);
  if (removed.empty()) return;
  log_info(kLogSource, fill(dropped, id, std::to_string(removed.size())));
  if (auto search = app.try_get<search_engine::SearchState>()) {
    if (auto replaced = search->replace_dynamic_commands(id, {}); !replaced) {
      log_warn(kLogSource, fill(search_failed, id, {}, replaced.error().message()));
    }
  }
}

void unsubscribe_clipboard(const host::ManagedState& app, const std::string& id,
                           std::string_view failed) {
  auto capture = app.try_get<neighbours::ClipboardCapture>();
  if (!capture) return;
  auto result = capture->unsubscribe(id);
  if (!result) {
    log_warn(kLogSource, fill(failed, id, {}, result.error().message()));
  } else if (*result) {
    event_bridge::bridge_emit(app, "kelvo:clipboard:capture-state-changed", **result);
  }
}

void drop_notification_actions(const host::ManagedState& app, const std::string& id,
                               std::string_view done) {
  auto actions = app.try_get<neighbours::NotificationActions>();
  if (!actions) return;
  if (const std::size_t dropped = actions->remove_all_for_extension(id); dropped > 0) {
    log_info(kLogSource, fill(done, id, std::to_string(dropped)));
  }
}

void remove_frames(const host::ManagedState& app, const std::string& id) {
  if (auto frames = app.try_get<neighbours::WorkerFrames>()) frames->notify_extension_removed(id);
}

}  // namespace kelvo::extension_lifecycle::detail
