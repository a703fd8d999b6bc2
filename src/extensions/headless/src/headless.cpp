/*
 * Checks a request against the extension records before the registry of children sees it. A spawn
 * looks up the record, requires it to be enabled, resolves the script to a canonical path and only
 * then calls start, so a refused request leaves a running child alone. Stopping goes straight to
 * the registry.
 */
#include "kelvo/headless/headless.h"

#include <system_error>

#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::headless {

namespace {

// The script as a canonical regular file inside the extension's directory.
Expected<std::filesystem::path, AppError> resolve_script(const std::string& extension_dir,
                                                         const std::string& script_path) {
  auto refused = [&] {
    return Unexpected(AppError::validation(
        "Headless script must be a regular file inside the extension's directory: " + script_path));
  };
  std::error_code error;
  // Both paths are made canonical because the containment test below compares text only. Symbolic
  // links are resolved first, so a link inside the directory that points outside it is judged by
  // its target.
  const auto root = std::filesystem::canonical(extension_dir, error);
  if (error || script_path.empty()) return refused();
  std::filesystem::path script(script_path);
  if (script.is_relative()) script = root / script;
  const auto resolved = std::filesystem::canonical(script, error);
  if (error || !std::filesystem::is_regular_file(resolved, error)) return refused();
  // Compares whole path components, not a string prefix. With root /ext/a, /ext/a/run.js gives
  // run.js and passes, while /ext/ab/run.js gives ../ab/run.js and is refused.
  const auto relative = resolved.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return refused();
  return resolved;
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  // Without PATH, exec searches the C library's default path.
  registry.manage(std::make_shared<HeadlessRegistry>(
      HeadlessOptions{default_node_candidates(), env.variable("PATH", "/bin:/usr/bin")}));
}

Expected<bool, AppError> spawn(const extension_lifecycle::ExtensionRegistryState& extensions,
                               HeadlessRegistry& registry, const std::string& extension_id,
                               const std::string& script_path) {
  const auto record = extensions.get(extension_id);
  if (!record) return Unexpected(AppError::not_found("Extension not found: " + extension_id));
  if (!record->enabled) {
    return Unexpected(AppError::extension("Extension is disabled: " + extension_id));
  }
  auto script = resolve_script(record->path, script_path);
  if (!script) return Unexpected(std::move(script).error());
  return registry.start(extension_id, *script);
}

Expected<bool, AppError> kill(HeadlessRegistry& registry, const std::string& extension_id) {
  return registry.stop(extension_id);
}

}  // namespace kelvo::headless
