// Uninstalling: checks, the folder, the settings members, the record, then
// every neighbour's clean-up. The folder is first renamed into a staging
// folder outside the extensions directory and deleted there, so a crash
// never leaves half an extension for discovery; the next uninstall clears
// what a crash left in the staging folder.

#include <atomic>
#include <chrono>

#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_discovery/validation.h"
#include "kelvo/extension_lifecycle/extensions.h"
#include "kelvo/storage/data_store.h"
#include "kelvo/storage/extension_rows.h"
#include "settings_file.h"
#include "teardown.h"

namespace kelvo::extension_lifecycle {

namespace {

using detail::clear_step;
using storage::extension_rows::ExtensionTable;

constexpr const char* kStagingFolder = ".uninstalling";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }
#pragma GCC diagnostic pop

void clear_staging(const std::filesystem::path& staging) {
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);
}

Result remove_folder(const std::filesystem::path& data_dir, const std::string& id) {
  const auto folder = data_dir / "extensions" / id;
  const auto staging = data_dir / kStagingFolder;
  clear_staging(staging);
  std::error_code error;
  const auto status = std::filesystem::symlink_status(folder, error);
  if (error || !std::filesystem::exists(status)) {
    log_warn(kLogSource,
             "Extension directory not found for '" + id + "', cleaning up settings only");
    return {};
  }
  log_info(kLogSource, "Uninstalling extension '" + id + "' at " + quoted(folder));
  // A linked folder loses only the link; its target is not ours.
  if (std::filesystem::is_symlink(status)) {
    std::filesystem::remove(folder, error);
    if (error) return Unexpected(AppError::io(error));
    return {};
  }
  std::filesystem::create_directories(staging, error);
  if (error) return Unexpected(AppError::io(error));
  static std::atomic<unsigned> sequence{0};
  const auto staged =
      staging /
      (id + "." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
       "." + std::to_string(sequence++));
  std::filesystem::rename(folder, staged, error);
  if (error) return Unexpected(AppError::io(error));
  // remove_all deletes links, never what they point to.
  std::filesystem::remove_all(staged, error);
  if (error) return Unexpected(AppError::io(error));
  return {};
}

Result remove_settings(ExtensionSettings& settings, const std::string& id) {
  return detail::update_extension_settings(settings, [&](kelvo::Json& extensions) {
    bool removed = false;
    for (const char* map : {"enabled", "consent"}) {
      auto it = extensions.find(map);
      if (it != extensions.end() && it->is_object()) removed = it->erase(id) > 0 || removed;
    }
    return Expected<bool, AppError>(removed);
  });
}

struct RowStep {
  ExtensionTable table;
  const char* done;  // empty: no message on success
  const char* failed;
};

void clear_rows(const host::ManagedState& app, const std::string& id,
                std::initializer_list<RowStep> steps, const char* no_connection) {
  auto store = app.try_get<storage::DataStore>();
  if (!store) return;
  auto connection = store->conn();
  if (!connection) {
    log_warn(kLogSource, std::string(no_connection) + connection.error().message());
    return;
  }
  for (const auto& step : steps) {
    auto deleted = storage::extension_rows::delete_for_extension(**connection, step.table, id);
    if (!deleted) {
      log_warn(kLogSource, detail::fill(step.failed, id, {}, deleted.error().message()));
    } else if (std::string_view(step.done).find("{n}") == std::string_view::npos) {
      log_info(kLogSource, detail::fill(step.done, id));
    } else if (*deleted > 0) {
      log_info(kLogSource, detail::fill(step.done, id, std::to_string(*deleted)));
    }
  }
}

// A neighbour that owns a table clears it with its live state; without one
// the rows are deleted here, so uninstall never leaves them behind.
template <class Neighbour>
void clear_owned_table(const host::ManagedState& app, const std::string& id, ExtensionTable table,
                       const char* done, const char* failed) {
  if (app.try_get<Neighbour>()) {
    clear_step<Neighbour>(app, id, done, failed);
    return;
  }
  clear_rows(app, id, {{table, done, failed}}, "Failed to acquire DB lock for cleanup: ");
}

void clean_up(const host::ManagedState& app, const std::string& id,
              const std::vector<std::string>& runtimes) {
  if (auto consumers = app.try_get<neighbours::RuntimeConsumers>()) {
    for (const auto& runtime : runtimes) consumers->remove_consumer(runtime, "ext:" + id);
  }
  clear_rows(
      app, id,
      {{ExtensionTable::Storage, "Cleared {n} storage entries for extension '{id}'",
        "Failed to clear storage for '{id}': {error}"},
       {ExtensionTable::Preferences, "Cleared {n} preference entries for extension '{id}'",
        "Failed to clear preferences for '{id}': {error}"},
       {ExtensionTable::Cache, "Cleared {n} cache entries for extension '{id}'",
        "Failed to clear cache for '{id}': {error}"},
       {ExtensionTable::CommandArgDefaults,
        "Cleared {n} command argument defaults for extension '{id}'",
        "Failed to clear command argument defaults for '{id}': {error}"},
       {ExtensionTable::SearchbarAccessoryState,
        "Cleared {n} searchbar accessory rows for extension '{id}'",
        "Failed to clear searchbar accessory state for '{id}': {error}"},
       {ExtensionTable::LanAllowedHosts, "Cleared {n} approved LAN hosts for extension '{id}'",
        "Failed to clear approved LAN hosts for '{id}': {error}"},
       {ExtensionTable::Onboarding, "Cleared onboarding state for extension '{id}'",
        "Failed to clear onboarding state for '{id}': {error}"}},
      "Failed to acquire DB lock for storage cleanup: ");
  clear_rows(app, id,
             {{ExtensionTable::OAuthTokens, "Cleared {n} OAuth tokens for extension '{id}'",
               "Failed to clear OAuth tokens for '{id}': {error}"}},
             "Failed to acquire DB lock for OAuth cleanup: ");
  clear_rows(
      app, id,
      {{ExtensionTable::ShellTrustedBinaries, "Cleared shell trusted binaries for extension '{id}'",
        "Failed to clear shell trust for '{id}': {error}"}},
      "Failed to acquire DB lock for shell cleanup: ");
  clear_step<neighbours::PowerHolds>(app, id, "Released {n} power inhibitors for extension '{id}'",
                                     "Failed to release power inhibitors for '{id}': {error}");
  if (auto tools = app.try_get<neighbours::ToolRegistry>()) {
    if (auto dropped = tools->unregister_tier2(id); !dropped) {
      log_warn(kLogSource, "Failed to unregister tools for uninstalled '" + id +
                               "': " + dropped.error().message());
    }
  }
  detail::drop_dynamic_commands(
      app, id, "Dropped {n} dynamic command registration(s) for extension '{id}'",
      "Failed to remove dynamic command search items for '{id}': {error}");
  clear_owned_table<neighbours::OneShotTimers>(app, id, ExtensionTable::Timers,
                                               "Cleared {n} timer(s) for extension '{id}'",
                                               "Failed to clear timers for '{id}': {error}");
  detail::unsubscribe_clipboard(app, id,
                                "Failed to clear clipboard capture consumer for '{id}': {error}");
  clear_step<neighbours::ShellProcesses>(app, id,
                                         "Killed {n} shell process(es) for extension '{id}'",
                                         "Failed to kill shell processes for '{id}': {error}");
  clear_step<neighbours::SystemEventHub>(
      app, id, "Removed {n} system-event subscriptions for extension '{id}'",
      "Failed to remove system-event subscriptions for '{id}': {error}");
  clear_step<neighbours::AppEventHub>(
      app, id, "Removed {n} app-event subscriptions for extension '{id}'",
      "Failed to remove app-event subscriptions for '{id}': {error}");
  clear_step<neighbours::AppIndexEventHub>(
      app, id, "Removed {n} application-index subscriptions for extension '{id}'",
      "Failed to remove application-index subscriptions for '{id}': {error}");
  clear_step<neighbours::FsWatchers>(app, id, "Closed {n} filesystem watchers for extension '{id}'",
                                     "Failed to close filesystem watchers for '{id}': {error}");
  detail::evict_http_clients(app, id, "uninstalled");
  detail::close_web_sockets(app, id, "Closed {n} WebSocket(s) for extension '{id}'");
  detail::drop_notification_actions(
      app, id, "Dropped {n} pending notification actions for extension '{id}'");
  clear_step<neighbours::StatusBarItems>(app, id, "Removed {n} tray icon(s) for extension '{id}'",
                                         "Failed to remove tray icons for '{id}': {error}");
  event_bridge::bridge_emit(app, "extensions_updated", kelvo::Json(nullptr));
  detail::remove_frames(app, id);
  clear_owned_table<neighbours::ExtensionStateStore>(
      app, id, ExtensionTable::State, "Cleared {n} extension_state row(s) for extension '{id}'",
      "Failed to clear extension_state for '{id}': {error}");
}

}  // namespace

Result uninstall_extension(const host::ManagedState& app, const std::string& id) {
  if (auto scheduler = app.try_get<neighbours::CommandScheduler>()) {
    if (auto stopped = scheduler->stop_tasks_for_extension(id); !stopped) return stopped;
  }
  if (auto valid = extension_discovery::validate_extension_id(id); !valid) return valid;
  auto registry = app.try_get<ExtensionRegistryState>();
  auto directories = app.try_get<ExtensionDirectories>();
  auto settings = app.try_get<ExtensionSettings>();
  if (!registry || !directories || !settings) {
    return Unexpected(AppError::other("the extension registry is not installed"));
  }
  std::vector<std::string> runtimes;
  if (auto record = registry->get(id)) {
    if (record->is_built_in) {
      return Unexpected(AppError::validation("Cannot uninstall built-in features"));
    }
    runtimes = record->manifest.runtimes.value_or(std::vector<std::string>{});
  }
  auto held = registry->update_locks().lock(id);
  if (auto removed = remove_folder(directories->app_data_dir(), id); !removed) return removed;
  if (auto removed = remove_settings(*settings, id); !removed) return removed;
  registry->remove(id);
  clean_up(app, id, runtimes);
  log_info(kLogSource,
           "Extension '" + id +
               "' uninstalled successfully (directory + settings + registry + storage)");
  return {};
}

}  // namespace kelvo::extension_lifecycle
