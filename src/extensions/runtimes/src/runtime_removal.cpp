/*
 * Deletes a runtime with all its versions by removing its directory below the root. A directory
 * that is already missing counts as success, so the call can be repeated.
 */
#include <system_error>

#include "kelvo/host/fifo_gate.h"
#include "kelvo/runtimes/installed_runtimes.h"
#include "kelvo/runtimes/runtime_manager.h"
#include "kelvo/runtimes/runtime_names.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;

Expected<void, AppError> remove_installed_runtime(RuntimeManager& manager, std::string_view name) {
  const auto root = manager.runtimes_root();
  if (!root) return Unexpected(root.error());
  if (auto valid = validate_runtime_name(name); !valid) return valid;
  const fs::path directory = *root / name;
  std::error_code missing;
  (void)fs::status(directory, missing);
  if (missing) return {};
  // Held for the removal, so no download starts installing into a directory
  // that is going away.
  const auto lock = manager.download_lock_for(std::string(name));
  // Does not wait: a gate already held makes the call fail at once.
  if (!lock->try_enter())
    return Unexpected(AppError::validation(
        "Runtime '" + std::string(name) + "' is being downloaded; try again when it has finished"));
  std::error_code error;
  fs::remove_all(directory, error);
  // Released before the error is looked at, so a failed removal does not leave the gate held.
  lock->release();
  if (error) return Unexpected(AppError::io(error));
  return {};
}

}  // namespace kelvo::runtimes
