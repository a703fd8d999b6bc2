/*
 * Puts the extension services into the shared managed state: settings, the record registry, the
 * disabled-ids view, the directories and the dynamic command registry. The registry object is
 * created once and shared, so the view given to search reads the same records that other code
 * looks up and changes. The settings store comes from the host's store plugin when it can supply
 * one, and is opened from the data directory otherwise.
 */
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/json_store.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/search_engine/disabled_extensions.h"

namespace kelvo::extension_lifecycle {

namespace {

// Read-only files installed with the program: <prefix>/share/org.kelvo beside <prefix>/bin.
std::filesystem::path resource_dir() {
  // The error_code overload reports failure without throwing, and the result is then an empty
  // path. For "/usr/bin/app" the two parent steps give "/usr", so the answer lies under
  // "/usr/share".
  std::error_code no_executable;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", no_executable);
  if (no_executable) return {};
  return executable.parent_path().parent_path() / "share" / std::string(host::kAppIdentifier);
}

class DisabledExtensionIds final : public search_engine::DisabledExtensions {
 public:
  explicit DisabledExtensionIds(std::shared_ptr<const ExtensionRegistryState> extensions)
      : extensions_(std::move(extensions)) {}

  // Computed afresh from the registry on each call, so a switched extension shows up on the next
  // call with nothing to invalidate.
  std::vector<std::string> disabled_extension_ids() const override {
    std::vector<std::string> ids;
    for (const auto& record : extensions_->all()) {
      if (!record->enabled) ids.push_back(record->manifest.id);
    }
    return ids;
  }

 private:
  std::shared_ptr<const ExtensionRegistryState> extensions_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto settings = std::make_shared<ExtensionSettings>();
  std::shared_ptr<host::JsonStore> store;
  if (auto stores = registry.try_get<host::StorePlugin>())
    if (auto opened = stores->store(host::kSettingsStoreFile)) store = *opened;
  settings->store =
      store ? store : host::JsonStore::open(env.paths.data_dir / host::kSettingsStoreFile);
  registry.manage(std::move(settings));
  auto extensions = std::make_shared<ExtensionRegistryState>();
  // The template argument files the object under the search engine's interface instead of the
  // local class. This must come before the move of `extensions` below, which leaves that pointer
  // empty.
  registry.manage<search_engine::DisabledExtensions>(
      std::make_shared<DisabledExtensionIds>(extensions));
  registry.manage(std::move(extensions));
  registry.manage(std::make_shared<ExtensionDirectories>(env.paths.data_dir, resource_dir()));
  registry.manage(std::make_shared<dynamic_commands::DynamicCommandRegistry>());
}

}  // namespace kelvo::extension_lifecycle
