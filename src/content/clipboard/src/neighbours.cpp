// The clipboard's ties to the areas that start after it: the extension
// registry answers whether a consumer is enabled and removes a disabled or
// uninstalled extension from the consumers; the application layer gives a
// capture its source application's icon.

#include "kelvo/base/json.h"

#include "kelvo/applications/applications.h"
#include "kelvo/clipboard/capture_manager.h"
#include "kelvo/clipboard/clipboard.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_lifecycle/registry_state.h"
#include "kelvo/host/managed_state.h"
#include "source_app_icon.h"

namespace kelvo::clipboard {

namespace {

using extension_lifecycle::ExtensionRegistryState;

class CaptureNeighbour final : public extension_lifecycle::neighbours::ClipboardCapture {
 public:
  explicit CaptureNeighbour(std::shared_ptr<ClipboardCaptureManager> manager)
      : manager_(std::move(manager)) {}

  Expected<std::optional<kelvo::Json>, AppError> unsubscribe(
      const std::string& extension_id) override {
    auto result = manager_->unsubscribe(extension_id);
    if (!result) return Unexpected(std::move(result).error());
    if (result->transition == CaptureSubscriptionResult::Transition::NoChange) return std::nullopt;
    return kelvo::Json(*result);
  }

 private:
  std::shared_ptr<ClipboardCaptureManager> manager_;
};

void connect_capture(host::ManagedState& registry) {
  auto manager = registry.try_get<ClipboardCaptureManager>();
  auto extensions = registry.try_get<ExtensionRegistryState>();
  if (!manager || !extensions) return;
  // Built-in features ("clipboard-history") are records of the registry too;
  // an id it does not hold ("kelvo", an unknown extension) counts as enabled.
  manager->set_enabled_lookup(
      [extensions](std::string_view id) -> Expected<std::optional<bool>, AppError> {
        auto record = extensions->get(id);
        if (!record) return std::nullopt;
        return record->enabled;
      });
  registry.manage(std::shared_ptr<extension_lifecycle::neighbours::ClipboardCapture>(
      std::make_shared<CaptureNeighbour>(std::move(manager))));
}

void connect_icons(host::ManagedState& registry) {
  auto context = registry.try_get<ClipboardHistoryContext>();
  auto applications = registry.try_get<applications::ApplicationService>();
  if (!context || !applications) return;
  // The application layer keeps its icons in the data folder's "icon_cache",
  // the folder the clipboard's context names, so its URLs serve as they are.
  context->icons.extract = [applications](const std::string& app_path,
                                          const std::filesystem::path&) {
    return source_app_icon(*applications, app_path);
  };
}

}  // namespace

namespace neighbours {

void install(host::ManagedState& registry, const host::InstallEnv&) {
  connect_capture(registry);
  connect_icons(registry);
}

}  // namespace neighbours

}  // namespace kelvo::clipboard
