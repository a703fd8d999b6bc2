/*
 * Checks that a spawn id belongs to the extension that names it, and ends a process by its id.
 */
#include "kelvo/shell/shell.h"

namespace kelvo::shell {

Expected<ShellEntry, AppError> verify_spawn_ownership(const ShellProcessRegistry& registry,
                                                      const std::string& extension_id,
                                                      const std::string& spawn_id) {
  if (auto entry = registry.get(spawn_id, extension_id)) return *entry;
  // The lookup above fails alike for a foreign and an unknown id; this one only picks the error.
  if (registry.contains(spawn_id))
    return Unexpected(AppError::permission(
        "spawnId \"" + spawn_id + "\" does not belong to extension \"" + extension_id + "\""));
  return Unexpected(AppError::not_found("spawnId \"" + spawn_id + "\" is not tracked"));
}

void kill(ShellProcessRegistry& registry, const std::string& spawn_id) {
  // A finished process is not signalled, as its pid may already belong to another one.
  if (auto entry = registry.remove(spawn_id); entry && !entry->finished)
    registry.end_process(*entry);
}

}  // namespace kelvo::shell
