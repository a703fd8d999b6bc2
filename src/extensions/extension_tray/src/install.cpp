#include "kelvo/base/json.h"

#include "extension_lookup.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_tray/extension_tray.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/tray_backend.h"

namespace kelvo::extension_tray {

namespace {

class StatusBarNeighbour final : public extension_lifecycle::neighbours::StatusBarItems {
 public:
  explicit StatusBarNeighbour(std::shared_ptr<ExtensionTrayManager> manager)
      : manager_(std::move(manager)) {}
  extension_lifecycle::neighbours::Count clear_for_extension(
      const std::string& extension_id) override {
    auto removed = manager_->remove_all_for_extension(extension_id);
    if (!removed) return Unexpected(std::move(removed.error()));
    return removed->size();
  }

 private:
  std::shared_ptr<ExtensionTrayManager> manager_;
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv&) {
  auto platform = std::make_shared<platform::FakeTrayBackend>();
  auto lookup = std::make_shared<RegistryExtensionDirLookup>(registry);
  // The registry of managed state outlives every icon and its handlers.
  ClickEmitter emit = [&registry](std::string_view event, const kelvo::Json& payload) {
    event_bridge::bridge_emit(registry, event, payload);
  };
  auto manager = std::make_shared<ExtensionTrayManager>(std::make_unique<DesktopTrayBackend>(
      std::move(platform), std::move(lookup), std::move(emit)));
  registry.manage(manager);
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::StatusBarItems>(
      std::make_shared<StatusBarNeighbour>(manager)));
}

}  // namespace kelvo::extension_tray
