#pragma once
// The launcher's placement preference in the front end's "settings.dat",
// under "launcherPlacement". It reads and writes the one open store the
// front end's store plug-in shares, never a second copy of the file.

#include <functional>
#include <memory>
#include <string>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/launcher_placement/types.h"

namespace kelvo::host {
struct InstallEnv;
class ManagedState;
class StorePlugin;
}  // namespace kelvo::host

namespace kelvo::launcher_placement {

inline constexpr char kPlacementKey[] = "launcherPlacement";

class PlacementStore {
 public:
  explicit PlacementStore(host::StorePlugin& stores) : stores_(stores) {}

  // Never fails: the default when the store, the key or its value is unusable.
  LauncherPlacement load() const;
  // Normalises, sets the key and writes the file. A failed write keeps the
  // new value in the open store.
  kelvo::Expected<void, AppError> save(const LauncherPlacement& placement) const;

 private:
  host::StorePlugin& stores_;
};

// Registers the PlacementStore over the application's store plug-in, the WindowDrag over its
// windows, the SnapGuidesState and the PlacementService of the launcher's window, whose drags
// snap to the managed DisplayList (one static display without one), give the managed Haptics'
// alignment feedback and are stored. The registry must hold AppState.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::launcher_placement
