// Enabling and disabling. The settings file is saved before the registry
// flag changes, so a failed save changes nothing; a disable then tears down
// what the extension keeps live, each step logged and passed over on failure.

#include "kelvo/base/utf8.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_lifecycle/extensions.h"
#include "kelvo/search_engine/search_state.h"
#include "settings_file.h"
#include "teardown.h"

namespace kelvo::extension_lifecycle {

namespace {

using detail::clear_step;

bool has_worker(const ExtensionRecord& record) {
  const auto& background = record.manifest.background;
  return background && !utf8::trim_white_space(background->main).empty();
}

void sync_tools(const host::ManagedState& app, const ExtensionRecord& record, bool enabled) {
  auto tools = app.try_get<neighbours::ToolRegistry>();
  if (!tools) return;
  const std::string& id = record.manifest.id;
  if (!enabled) {
    if (auto dropped = tools->unregister_tier2(id); !dropped) {
      log_warn(kLogSource, "Failed to unregister tools for disabled '" + id +
                               "': " + dropped.error().message());
    }
    return;
  }
  const auto& list = record.manifest.tools;
  if (!list || list->empty()) return;
  if (auto registered = tools->register_tier2(id, *list); !registered) {
    log_warn(kLogSource,
             "Failed to register tools for enabled '" + id + "': " + registered.error().message());
  }
}

void delete_command_items(const host::ManagedState& app, const ExtensionRecord& record) {
  const std::string& id = record.manifest.id;
  if (record.manifest.commands.empty()) return;
  if (auto search = app.try_get<search_engine::SearchState>()) {
    for (const auto& command : record.manifest.commands) {
      const std::string item = "cmd_" + id + "_" + command.id;
      if (auto removed = search->remove(item); !removed) {
        log_warn(kLogSource, "Failed to remove search item '" + item + "' for disabled '" + id +
                                 "': " + removed.error().message());
      }
    }
  }
  log_info(kLogSource, "Removed " + std::to_string(record.manifest.commands.size()) +
                           " manifest command search item(s) for disabled extension '" + id + "'");
}

void dismiss_feedback(const host::ManagedState& app, const std::string& id) {
  auto feedback = app.try_get<neighbours::FeedbackChannel>();
  if (!feedback || !feedback->dismiss_for_extension(id)) return;
  auto current = feedback->current();
  event_bridge::bridge_emit(app, "feedback:changed", current ? *current : kelvo::Json(nullptr));
}

void tear_down(const host::ManagedState& app, const ExtensionRecord& record) {
  const std::string& id = record.manifest.id;
  clear_step<neighbours::StatusBarItems>(
      app, id, "Removed {n} tray icon(s) for disabled extension '{id}'",
      "Failed to remove tray icons for disabled '{id}': {error}");
  clear_step<neighbours::ShellProcesses>(
      app, id, "Killed {n} shell process(es) for disabled extension '{id}'",
      "Failed to kill shell processes for disabled '{id}': {error}");
  clear_step<neighbours::OneShotTimers>(app, id,
                                        "Cleared {n} timer(s) for disabled extension '{id}'",
                                        "Failed to clear timers for disabled '{id}': {error}");
  clear_step<neighbours::FsWatchers>(
      app, id, "Closed {n} filesystem watcher(s) for disabled extension '{id}'",
      "Failed to close filesystem watchers for disabled '{id}': {error}");
  detail::evict_http_clients(app, id, "disabled");
  detail::close_web_sockets(app, id, "Closed {n} WebSocket(s) for disabled extension '{id}'");
  detail::drop_dynamic_commands(
      app, id, "Dropped {n} dynamic command registration(s) for disabled extension '{id}'",
      "Failed to remove dynamic command search items for disabled '{id}': {error}");
  delete_command_items(app, record);
  sync_tools(app, record, false);
  detail::remove_frames(app, id);
  detail::unsubscribe_clipboard(app, id,
                                "Failed to clear clipboard capture consumer for disabled '{id}': "
                                "{error}");
  dismiss_feedback(app, id);
  // With its frames gone, these would only keep the machine awake or wait
  // for events nobody receives.
  clear_step<neighbours::PowerHolds>(
      app, id, "Released {n} power inhibitors for disabled extension '{id}'",
      "Failed to release power inhibitors for disabled '{id}': {error}");
  clear_step<neighbours::SystemEventHub>(
      app, id, "Removed {n} system-event subscriptions for disabled extension '{id}'",
      "Failed to remove system-event subscriptions for disabled '{id}': {error}");
  clear_step<neighbours::AppEventHub>(
      app, id, "Removed {n} app-event subscriptions for disabled extension '{id}'",
      "Failed to remove app-event subscriptions for disabled '{id}': {error}");
  clear_step<neighbours::AppIndexEventHub>(
      app, id, "Removed {n} application-index subscriptions for disabled extension '{id}'",
      "Failed to remove application-index subscriptions for disabled '{id}': {error}");
  detail::drop_notification_actions(
      app, id, "Dropped {n} pending notification actions for disabled extension '{id}'");
}

Result set_enabled(const host::ManagedState& app, const std::string& id, bool enabled) {
  auto registry = app.try_get<ExtensionRegistryState>();
  auto settings = app.try_get<ExtensionSettings>();
  RecordPtr record = registry ? registry->get(id) : nullptr;
  if (!record || !settings) return Unexpected(AppError::not_found("Extension not found: " + id));
  if (!enabled && record->is_built_in && !record->disableable) {
    return Unexpected(
        AppError::validation("Cannot disable required built-in extension: " + record->manifest.id));
  }
  auto saved = detail::update_extension_settings(
      *settings, [&](kelvo::Json& extensions) -> Expected<bool, AppError> {
        auto& map = extensions["enabled"];
        if (map.is_null()) map = kelvo::Json::object();
        if (!map.is_object()) return Unexpected(detail::corrupt_settings("enabled"));
        map[id] = enabled;
        return true;
      });
  if (!saved) return saved;
  registry->set_enabled(id, enabled);

  if (enabled) {
    sync_tools(app, *record, true);
    if (has_worker(*record)) {
      if (auto frames = app.try_get<neighbours::WorkerFrames>()) frames->auto_mount_worker(id);
    }
  } else {
    tear_down(app, *record);
  }
  event_bridge::bridge_emit(app, "kelvo:extension-enabled-changed",
                            kelvo::Json{{"extensionId", id}, {"enabled", enabled}});
  log_info(kLogSource, "Extension " + id + " set to enabled=" + (enabled ? "true" : "false"));
  return {};
}

}  // namespace

Result set_extension_enabled(const host::ManagedState& app, const std::string& extension_id,
                             bool enabled) {
  if (auto switched = set_enabled(app, extension_id, enabled); !switched) return switched;
  auto scheduler = app.try_get<neighbours::CommandScheduler>();
  if (!scheduler) return {};
  return enabled ? scheduler->start_tasks_for_extension(extension_id)
                 : scheduler->stop_tasks_for_extension(extension_id);
}

}  // namespace kelvo::extension_lifecycle
