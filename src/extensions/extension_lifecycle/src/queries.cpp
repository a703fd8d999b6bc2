/*
 * Read-only lookups over the extension registry, taken from the managed state at call time. They
 * work on the record pointers the registry hands out, so its lock is not held while a result is
 * built. A missing registry reads as having no extensions: a lookup by id fails and the task list
 * is empty.
 */
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::extension_lifecycle {

Expected<RecordPtr, AppError> get_extension(const host::ManagedState& app,
                                            const std::string& extension_id) {
  auto registry = app.try_get<ExtensionRegistryState>();
  // A missing registry and an unknown id both end as a null record, so the caller sees the same
  // not-found error for either.
  RecordPtr record = registry ? registry->get(extension_id) : nullptr;
  if (!record) return Unexpected(AppError::not_found("Extension not found: " + extension_id));
  return record;
}

Expected<kelvo::Json, AppError> get_scheduled_tasks(const host::ManagedState& app) {
  kelvo::Json out = kelvo::Json::array();
  auto registry = app.try_get<ExtensionRegistryState>();
  if (!registry) return out;
  auto scheduler = app.try_get<neighbours::CommandScheduler>();
  // Disabled extensions are listed too, since nothing here tests the enabled flag; "active" is
  // what tells a running task from one merely declared.
  for (const auto& record : registry->all()) {
    const auto& manifest = record->manifest;
    for (const auto& command : manifest.commands) {
      if (!command.schedule) continue;
      // The key has to match the one the scheduler uses: extension "notes" with command "sync" is
      // looked up as "notes::sync".
      const std::string key = manifest.id + "::" + command.id;
      kelvo::Json task;
      task["extensionId"] = manifest.id;
      task["extensionName"] = manifest.name;
      task["commandId"] = command.id;
      task["commandName"] = command.name;
      task["intervalSeconds"] = command.schedule->interval_seconds;
      // Without a scheduler no timer runs.
      task["active"] = scheduler && scheduler->is_active(key);
      out.push_back(kelvo::Json(task));
    }
  }
  return out;
}

}  // namespace kelvo::extension_lifecycle
