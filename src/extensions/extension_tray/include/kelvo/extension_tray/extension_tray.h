#pragma once
// Front door of the extensions' status-bar items.

#include <memory>

#include "kelvo/extension_tray/manager.h"

namespace kelvo::host {
class ManagedState;
struct InstallEnv;
}  // namespace kelvo::host

namespace kelvo::extension_tray {

// Registers an `ExtensionTrayManager` over an in-memory backend and, as the
// registry's status-bar neighbour, the removal of an extension's items on
// disable and uninstall. Clicks go out through bridge_emit.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::extension_tray
