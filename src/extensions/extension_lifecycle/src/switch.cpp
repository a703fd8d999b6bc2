// Enabling and disabling. The settings file is saved before the registry
// flag changes, so a failed save changes nothing; a disable then tears down
// what the extension keeps live, each step logged and passed over on failure.

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "log_source.h"
#include "settings_file.h"
#include "teardown.h"

namespace kelvo::extension_lifecycle {

namespace {

// A main entry made only of white space counts as no worker, so nothing is mounted for it.
bool has_worker(const ExtensionRecord& record) {
  const auto& background = record.manifest.background;
  return background && !utf8::trim_white_space(background->main).empty();
}

// An empty list leaves the tools registered earlier as they are.
void register_tools(const host::ManagedState& app, const ExtensionRecord& record) {
  auto tools = app.try_get<neighbours::ToolRegistry>();
  const auto& list = record.manifest.tools;
  if (!tools || !list || list->empty()) return;
  const std::string& id = record.manifest.id;
  // A failure is only logged, because the extension is already saved as enabled by now and stays
  // so without its tools.
  if (auto registered = tools->register_tier2(id, *list); !registered) {
    log_warn(kLogSource,
             "Failed to register tools for enabled '" + id + "': " + registered.error().message());
  }
}

// Checks come first, then the save, the registry flag, the live parts and finally the event, so
// listeners are told once the other work is done. A missing registry or settings object is
// reported as not found, like an unknown id.
Result set_enabled(const host::ManagedState& app, const std::string& id, bool enabled) {
  auto registry = app.try_get<ExtensionRegistryState>();
  auto settings = app.try_get<ExtensionSettings>();
  // This snapshot predates the flag change, so its `enabled` may be stale further down; the later
  // steps need its manifest.
  RecordPtr record = registry ? registry->get(id) : nullptr;
  if (!record || !settings) return Unexpected(AppError::not_found("Extension not found: " + id));
  // Only disabling is refused, so a required built-in can still be switched on.
  if (!enabled && record->is_built_in && !record->disableable) {
    return Unexpected(
        AppError::validation("Cannot disable required built-in extension: " + record->manifest.id));
  }
  auto saved = detail::update_extension_settings(
      *settings, [&](kelvo::Json& extensions) -> Expected<bool, AppError> {
        auto& map = extensions["enabled"];
        if (map.is_null()) map = kelvo::Json::object();
        if (!map.is_object()) return Unexpected(detail::corrupt_settings("enabled"));
        // Other ids in the map are kept. Disabling "notes" in empty settings stores {"extensions":
        // {"enabled": {"notes": false}}}. The answer is true even when the value was the same, so
        // each switch saves the file.
        map[id] = enabled;
        return true;
      });
  if (!saved) return saved;
  registry->set_enabled(id, enabled);

  if (enabled) {
    register_tools(app, *record);
    if (has_worker(*record)) {
      if (auto frames = app.try_get<neighbours::WorkerFrames>()) frames->auto_mount_worker(id);
    }
  } else {
    detail::tear_down(app, id, record, detail::TeardownPath::Disable);
  }
  event_bridge::bridge_emit(app, "kelvo:extension-enabled-changed",
                            kelvo::Json{{"extensionId", id}, {"enabled", enabled}});
  log_info(kLogSource, "Extension " + id + " set to enabled=" + (enabled ? "true" : "false"));
  return {};
}

}  // namespace

Result set_extension_enabled(const host::ManagedState& app, const std::string& extension_id,
                             bool enabled) {
  // Scheduled tasks are touched only after the switch has succeeded. An error from the scheduler
  // is returned as it is, but by then the setting is saved and the event sent, and neither is
  // rolled back.
  if (auto switched = set_enabled(app, extension_id, enabled); !switched) return switched;
  auto scheduler = app.try_get<neighbours::CommandScheduler>();
  if (!scheduler) return {};
  return enabled ? scheduler->start_tasks_for_extension(extension_id)
                 : scheduler->stop_tasks_for_extension(extension_id);
}

}  // namespace kelvo::extension_lifecycle
