#include "kelvo/base/log.h"
#include "kelvo/file_access/file_access.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/platform/preview_panel_nautilus.h"
#include "kelvo/platform/quicklook.h"

namespace kelvo::file_access::quick_look {
namespace {

constexpr std::string_view kLogSource = "file_access";

// The panel the application brings, else the desktop's previewer on the session bus. Without a
// bus there is none, and Quick Look answers that it is unavailable.
std::shared_ptr<platform::PreviewPanel> preview_panel(const host::ManagedState& registry,
                                                      const host::InstallEnv& env) {
  if (auto panel = registry.try_get<platform::PreviewPanel>()) return panel;
  const std::string address = env.variable("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) {
    log_info(kLogSource, "[quicklook] no session bus: Quick Look is unavailable");
    return nullptr;
  }
  auto panel = platform::make_nautilus_preview_panel(address);
  if (!panel) {
    log_info(kLogSource, "[quicklook] the session bus cannot be reached (" +
                             panel.error().message() + "): Quick Look is unavailable");
    return nullptr;
  }
  return *panel;
}

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  registry.manage(std::make_shared<platform::QuickLook>(preview_panel(registry, env)));
}

}  // namespace kelvo::file_access::quick_look
