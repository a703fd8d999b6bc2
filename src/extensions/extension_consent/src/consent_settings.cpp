// The records in "settings.dat": each change reads "settings", changes one
// part and writes the whole value back, all under the settings lock.

#include <functional>

#include "kelvo/base/log.h"
#include "kelvo/extension_consent/extension_consent.h"
#include "kelvo/host/json_store.h"

namespace kelvo::extension_consent {

namespace {

constexpr const char* kLogSource = "kelvo::consent";
// Sits beside "consent" under "extensions"; a value of true ends the migration before it changes
// anything.
constexpr const char* kMarker = "consentGrandfathered";

AppError corrupt(const char* key) {
  return AppError::other(std::string("settings.dat is corrupt: '") + key +
                         "' is not a JSON object");
}

// The object under `key`, inserted when missing; an error when it is not one.
Expected<kelvo::Json*, AppError> object_member(kelvo::Json& parent, const char* key) {
  // Indexing inserts null for a missing key, so a stored null and a missing key are treated alike
  // and both become an empty object. The pointer returned leads into `parent`, so edits through it
  // change the settings being built.
  auto& member = parent[key];
  if (member.is_null()) member = kelvo::Json::object();
  if (!member.is_object()) return Unexpected(corrupt(key));
  return &member;
}

// `change` edits the "settings" value (an object, created when missing) and
// answers whether to save. A failed save puts the previous value back, so
// memory never holds what the file does not.
Expected<void, AppError> update_settings(
    const SettingsFile& file, const std::function<Expected<bool, AppError>(kelvo::Json&)>& change) {
  // Held from the read to the save, and while `change` runs. Released in between, two updates
  // could start from the same value and the later one would drop the earlier one's edit.
  std::lock_guard lock(file.update_mutex);
  const auto previous = file.store.get(host::kSettingsStoreKey);
  kelvo::Json settings = previous ? *previous : kelvo::Json::object();
  if (!settings.is_object()) return Unexpected(corrupt("settings"));
  auto changed = change(settings);
  // Edits were made to the local `settings` only, so an error or an answer of false leaves the
  // store untouched.
  if (!changed) return Unexpected(std::move(changed).error());
  if (!*changed) return {};
  file.store.set(host::kSettingsStoreKey, std::move(settings));
  if (auto saved = file.store.save(); !saved) {
    // A key that did not exist before is removed again, not left behind as an empty object.
    if (previous)
      file.store.set(host::kSettingsStoreKey, *previous);
    else
      file.store.remove(host::kSettingsStoreKey);
    return Unexpected(AppError::other("Failed to save settings: " + saved.error().message()));
  }
  return {};
}

// The reading counterpart of object_member: it inserts nothing and answers null both for a missing
// key and for a value of another type.
const kelvo::Json* object_at(const kelvo::Json& parent, const std::string& key) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  return it == parent.end() || !it->is_object() ? nullptr : &*it;
}

}  // namespace

// Answers without a record, not with an error, when any level is missing or malformed, so damaged
// settings read as no consent given.
Expected<std::optional<ConsentRecord>, AppError> get_consent(const SettingsFile& file,
                                                             const std::string& extension_id) {
  std::optional<kelvo::Json> settings;
  {
    // The lock covers only the fetch; the search, parsing and logging below work on the local
    // value.
    std::lock_guard lock(file.update_mutex);
    settings = file.store.get(host::kSettingsStoreKey);
  }
  if (!settings) return std::optional<ConsentRecord>();
  const auto* extensions = object_at(*settings, "extensions");
  const auto* records = extensions ? object_at(*extensions, "consent") : nullptr;
  if (!records) return std::optional<ConsentRecord>();
  auto stored = records->find(extension_id);
  if (stored == records->end()) return std::optional<ConsentRecord>();
  auto record = read_consent_record(*stored);
  if (!record) {
    log_warn(kLogSource, "Corrupt consent record for '" + extension_id + "' (" + record.error() +
                             "); treating as unconsented");
    return std::optional<ConsentRecord>();
  }
  return std::optional<ConsentRecord>(std::move(*record));
}

// Replaces the extension's earlier record as a whole and leaves the other extensions' records as
// they were. Missing parent objects are created on the way.
Expected<void, AppError> set_consent(const SettingsFile& file, const std::string& extension_id,
                                     const ConsentRecord& record) {
  return update_settings(file, [&](kelvo::Json& settings) -> Expected<bool, AppError> {
    auto extensions = object_member(settings, "extensions");
    if (!extensions) return Unexpected(std::move(extensions).error());
    auto records = object_member(**extensions, "consent");
    if (!records) return Unexpected(std::move(records).error());
    (**records)[extension_id] = record;
    return true;
  });
}

// Edits only the value it is given: it neither locks nor saves, which is left to the caller. Its
// answer doubles as the save flag of update_settings, and missing parents are not created, so
// clearing an unknown extension writes nothing.
Expected<bool, AppError> remove_consent(kelvo::Json& settings, const std::string& extension_id) {
  if (!settings.is_object()) return Unexpected(corrupt("settings"));
  auto extensions = settings.find("extensions");
  if (extensions == settings.end()) return false;
  if (!extensions->is_object()) return Unexpected(corrupt("extensions"));
  auto records = extensions->find("consent");
  if (records == extensions->end()) return false;
  if (!records->is_object()) return Unexpected(corrupt("consent"));
  return records->erase(extension_id) > 0;
}

Expected<void, AppError> clear_consent(const SettingsFile& file, const std::string& extension_id) {
  {
    // The inner block ends the lock before update_settings takes the same mutex. Should "settings"
    // vanish in between, the update starts from an empty object, remove_consent answers false and
    // nothing is saved.
    std::lock_guard lock(file.update_mutex);
    if (!file.store.has(host::kSettingsStoreKey)) return {};
  }
  return update_settings(
      file, [&](kelvo::Json& settings) { return remove_consent(settings, extension_id); });
}

// Records and marker go out in one save, so a failure keeps neither and the next run can try
// again. The marker is set even when nobody is granted consent, which keeps extensions added later
// from being grandfathered.
Expected<void, AppError> run_grandfather_migration(const SettingsFile& file,
                                                   const std::vector<RecordPtr>& records,
                                                   std::uint64_t now_ms) {
  std::size_t added = 0;
  auto migrated = update_settings(file, [&](kelvo::Json& settings) -> Expected<bool, AppError> {
    const auto* before = object_at(settings, "extensions");
    if (before) {
      auto marker = before->find(kMarker);
      // A marker holding anything but true does not stop the run, but its presence makes
      // predates_consent false, so no consent is granted and the marker is just set to true.
      if (marker != before->end() && *marker == true) return false;
    }
    // Only a settings file from before consent records existed holds an
    // "extensions" object with neither the marker nor "consent".
    const bool predates_consent =
        before && !before->contains(kMarker) && !before->contains("consent");
    // predates_consent must be settled before these calls, because they insert the very objects it
    // tests for. `before` points into the same settings and is not used past this point.
    auto extensions = object_member(settings, "extensions");
    if (!extensions) return Unexpected(std::move(extensions).error());
    auto consent = object_member(**extensions, "consent");
    if (!consent) return Unexpected(std::move(consent).error());
    if (predates_consent) {
      for (const auto& record : records_to_grandfather(records)) {
        const auto& manifest = record->manifest;
        // "consent" was created empty just above, so this only meets a second record with the same
        // id; the first one wins.
        if ((*consent)->contains(manifest.id)) continue;
        // Arguments that are not an object are stored as an empty one, since read_consent_record
        // would refuse the record otherwise.
        ConsentRecord granted{*manifest.permissions,
                              manifest.permission_args && manifest.permission_args->is_object()
                                  ? *manifest.permission_args
                                  : kelvo::Json::object(),
                              now_ms, true};
        (**consent)[manifest.id] = granted;
        ++added;
      }
    }
    (**extensions)[kMarker] = true;
    return true;
  });
  // `added` is counted before the save, so the log line has to wait until the save is known to
  // have worked.
  if (!migrated) return migrated;
  if (added > 0)
    log_info(kLogSource, "Grandfathered permission consent for " + std::to_string(added) +
                             " pre-existing extension(s)");
  return {};
}

}  // namespace kelvo::extension_consent
