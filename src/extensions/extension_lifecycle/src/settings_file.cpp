/*
 * Reads and changes the extension settings held in the shared store, with update_mutex held for
 * the whole of either operation. Changes are made on a copy of the stored value, so any early
 * return leaves the store as it was. Only a change that reports true reaches the store and then
 * the disk.
 */
#include "settings_file.h"

#include "kelvo/host/json_store.h"

namespace kelvo::extension_lifecycle::detail {

AppError corrupt_settings(const char* key) {
  return AppError::other(std::string("settings.dat is corrupt: '") + key +
                         "' is not a JSON object");
}

// Returns a copy that stays usable after the lock is gone. Unlike an update, a damaged value is
// not reported here: it gives nullopt, just as a missing one does.
std::optional<kelvo::Json> stored_enabled_map(ExtensionSettings& settings) {
  std::lock_guard lock(settings.update_mutex);
  auto value = settings.store->get(host::kSettingsStoreKey);
  if (!value || !value->is_object()) return std::nullopt;
  auto extensions = value->find("extensions");
  if (extensions == value->end() || !extensions->is_object()) return std::nullopt;
  auto enabled = extensions->find("enabled");
  if (enabled == extensions->end() || !enabled->is_object()) return std::nullopt;
  return *enabled;
}

Expected<void, AppError> update_extension_settings(
    ExtensionSettings& settings,
    const std::function<Expected<bool, AppError>(kelvo::Json& extensions)>& change) {
  std::lock_guard lock(settings.update_mutex);
  const auto previous = settings.store->get(host::kSettingsStoreKey);
  kelvo::Json value = previous ? *previous : kelvo::Json::object();
  if (!value.is_object()) return Unexpected(corrupt_settings("settings"));
  auto& extensions = value["extensions"];
  // A null member counts as missing and becomes an object, while a string or array is refused so
  // that it is not overwritten.
  if (extensions.is_null()) extensions = kelvo::Json::object();
  if (!extensions.is_object()) return Unexpected(corrupt_settings("extensions"));
  // The callback runs with update_mutex held and edits only the local copy, so its error or a
  // false answer needs no undo.
  auto changed = change(extensions);
  if (!changed) return Unexpected(std::move(changed).error());
  if (!*changed) return {};
  settings.store->set(host::kSettingsStoreKey, value);
  if (auto saved = settings.store->save(); !saved) {
    // The store already holds the new value when saving fails. Without a previous value the key is
    // removed, since writing an empty object would leave something that was not there before.
    if (previous) {
      settings.store->set(host::kSettingsStoreKey, *previous);
    } else {
      settings.store->remove(host::kSettingsStoreKey);
    }
    return Unexpected(AppError::other("Failed to save settings: " + saved.error().message()));
  }
  return {};
}

}  // namespace kelvo::extension_lifecycle::detail
