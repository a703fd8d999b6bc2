/*
 * Reads and writes the launcher placement under one key of the settings store. A load reports no
 * error: a store that does not open gives the default placement, and a missing key reaches the
 * parser as null. A save normalizes, sets the key and writes the store, and its error text tells
 * which step failed.
 */
#include "kelvo/base/json.h"

#include "kelvo/host/json_store.h"
#include "kelvo/launcher_placement/launcher_placement.h"

namespace kelvo::launcher_placement {

LauncherPlacement PlacementStore::load() const {
  auto store = stores_.store(host::kSettingsStoreFile);
  if (!store) return {};
  auto stored = (*store)->get(kPlacementKey);
  return parse_placement(stored ? &*stored : nullptr);
}

kelvo::Expected<void, AppError> PlacementStore::save(const LauncherPlacement& placement) const {
  const std::string file = host::kSettingsStoreFile;
  auto store = stores_.store(file);
  if (!store)
    return kelvo::Unexpected(
        AppError::other("Failed to open " + file + ": " + store.error().message()));
  kelvo::Json value;
  try {
    // Built before the store is touched, so a conversion that throws leaves the stored value as it
    // was.
    value = normalized(placement);
  } catch (const std::exception& e) {
    return kelvo::Unexpected(
        AppError::other(std::string("Failed to serialize launcher placement: ") + e.what()));
  }
  (*store)->set(kPlacementKey, std::move(value));
  if (auto saved = (*store)->save(); !saved)
    return kelvo::Unexpected(
        AppError::other("Failed to save " + file + ": " + saved.error().message()));
  return {};
}

}  // namespace kelvo::launcher_placement
