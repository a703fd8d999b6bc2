// Uninstalling: checks, the folder, the settings members, the record, then
// every neighbour's clean-up and, once all of it is gone, "extensions_updated".
// The folder is first renamed into a staging folder outside the extensions
// directory and deleted there, so a crash never leaves half an extension for
// discovery; the next uninstall clears what a crash left in the staging folder.

#include <atomic>
#include <chrono>

#include "kelvo/base/log.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_discovery/validation.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "log_source.h"
#include "settings_file.h"
#include "teardown.h"

namespace kelvo::extension_lifecycle {

namespace {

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
  const RecordPtr record = registry->get(id);
  if (record && record->is_built_in) {
    return Unexpected(AppError::validation("Cannot uninstall built-in features"));
  }
  auto held = registry->update_locks().lock(id);
  if (auto removed = remove_folder(directories->app_data_dir(), id); !removed) return removed;
  if (auto removed = remove_settings(*settings, id); !removed) return removed;
  registry->remove(id);
  detail::tear_down(app, id, record, detail::TeardownPath::Uninstall);
  event_bridge::bridge_emit(app, "extensions_updated", kelvo::Json(nullptr));
  log_info(kLogSource,
           "Extension '" + id +
               "' uninstalled successfully (directory + settings + registry + storage)");
  return {};
}

}  // namespace kelvo::extension_lifecycle
