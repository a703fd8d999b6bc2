/*
 * Turns extension folders into records, for installed or built-in folders through
 * scan_extensions_dir and for a single developer folder through read_dev_extension. Both paths
 * rely on read_manifest for the file itself, then refuse the host's id and ids unfit for a folder
 * name. The folder scan goes further: it matches the id with the folder name, settles the
 * background entry, drops bad schedules and checks preferences and actions. A refused extension is
 * logged and costs only itself, not the scan.
 */
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/extension_discovery/discovery.h"
#include "log_source.h"

namespace kelvo::extension_discovery {

namespace {

// Both bounds are in seconds and inclusive. The warning in strip_bad_schedules spells them out as
// text, so change them together.
constexpr std::uint64_t kMinInterval = 10;
constexpr std::uint64_t kMaxInterval = 86400;

std::string quoted(const std::filesystem::path& path) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  // Replaces bytes that are not valid UTF-8, since a path on disk may hold any, and the result
  // goes into log lines.
  return "\"" + utf8::lossy(path.string()) + "\"";
#pragma GCC diagnostic pop
}

// A manifest that claims the host's identity would pass every permission check.
bool claims_host_id(const ExtensionManifest& manifest, const std::string& where) {
  if (manifest.id != kReservedExtensionId) return false;
  log_warn(kLogSource, "Extension at " + where + " claims the reserved id 'kelvo'. Skipping.");
  return true;
}

// The name reads as a question: true means the id was refused and the refusal already logged.
bool has_unsafe_id(const ExtensionManifest& manifest, const std::string& where) {
  auto valid = validate_extension_id(manifest.id);
  if (valid) return false;
  log_warn(kLogSource, "Extension at " + where + ": " + valid.error().text() + ". Skipping.");
  return true;
}

// A bad interval costs the command its schedule, not the extension its place: the command stays
// and can still be used without one.
void strip_bad_schedules(ExtensionManifest& manifest, const std::string& log_name) {
  for (std::size_t i = 0; i < manifest.commands.size(); ++i) {
    auto& schedule = manifest.commands[i].schedule;
    if (!schedule) continue;
    const auto seconds = schedule->interval_seconds;
    // 10 and 86400 are kept; 9 and 86401 are stripped.
    if (seconds >= kMinInterval && seconds <= kMaxInterval) continue;
    const auto error = AppError::validation(
        "Schedule interval must be between 10 and 86400 seconds, got " + std::to_string(seconds));
    // The command number counts from 0, here and in the warnings below, so "#0" is the first
    // command in the manifest.
    log_warn(kLogSource, "Extension '" + log_name + "' command #" + std::to_string(i) + ": " +
                             error.message() + ". Stripping schedule.");
    schedule.reset();
  }
}

// The preference and action checks of the folder scan; false skips the folder.
bool declarations_valid(const ExtensionManifest& manifest, const std::string& log_name) {
  const std::string ext = "Extension '" + log_name + "'";
  // Preferences come first, the extension's own and then each command's, and the first violation
  // ends the check.
  if (manifest.preferences) {
    if (auto v = validate_preferences(*manifest.preferences)) {
      log_warn(kLogSource, ext + " has invalid preferences: " + *v + ". Skipping.");
      return false;
    }
  }
  for (std::size_t i = 0; i < manifest.commands.size(); ++i) {
    const auto& preferences = manifest.commands[i].preferences;
    if (!preferences) continue;
    if (auto v = validate_preferences(*preferences)) {
      log_warn(kLogSource, ext + " command #" + std::to_string(i) +
                               " has invalid preferences: " + *v + ". Skipping extension.");
      return false;
    }
  }
  // The second argument tells validate_actions which scope it is looking at. A returned violation
  // means failure, so a value here is the bad case.
  if (manifest.actions && validate_actions(*manifest.actions, "extension")) {
    log_warn(kLogSource, ext + " has invalid actions declaration. Skipping.");
    return false;
  }
  // Collects each command's actions for the cross-scope check below, which needs all of them at
  // once. Commands without actions add no entry, so positions here do not match command numbers.
  std::vector<std::vector<extension_manifest::ManifestAction>> command_actions;
  for (std::size_t i = 0; i < manifest.commands.size(); ++i) {
    const auto& actions = manifest.commands[i].actions;
    if (!actions) continue;
    if (validate_actions(*actions, "command #" + std::to_string(i))) {
      log_warn(kLogSource, ext + " command #" + std::to_string(i) +
                               " has invalid actions declaration. Skipping extension.");
      return false;
    }
    command_actions.push_back(*actions);
  }
  // A named empty list lets the choice below yield a reference in both cases, so the manifest's
  // actions are not copied.
  static const std::vector<extension_manifest::ManifestAction> kNone;
  // Runs last, after each scope has passed alone, to find ids that clash between scopes.
  if (validate_actions_cross_scope(manifest.actions ? *manifest.actions : kNone, command_actions)) {
    log_warn(kLogSource, ext +
                             " has conflicting action IDs across extension and command "
                             "declarations. Skipping.");
    return false;
  }
  return true;
}

// Builds one record, or answers none. A plain file or a folder without a manifest is skipped
// without a log line, as it is no broken extension; later refusals are logged.
std::optional<ExtensionRecord> scan_folder(const std::filesystem::path& folder, bool is_builtin) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  const auto manifest_file = folder / "manifest.json";
  if (!std::filesystem::exists(manifest_file, error)) return std::nullopt;
  const std::string folder_name = folder.filename().string();
  // A folder name that is not valid UTF-8 appears as "?" in the messages, while the quoted path
  // shows what can be read of it.
  const std::string log_name = utf8::is_valid(folder_name) ? folder_name : "?";

  auto manifest = read_manifest(manifest_file);
  if (!manifest) {
    log_warn(kLogSource, "Failed to parse manifest at " + quoted(manifest_file) + ": " +
                             manifest.error().message());
    return std::nullopt;
  }
  // Checked before the id is used any further; the first check that refuses also writes the log
  // line, so an extension is not reported twice.
  if (claims_host_id(*manifest, quoted(folder)) || has_unsafe_id(*manifest, quoted(folder))) {
    return std::nullopt;
  }
  // Uninstall removes the folder named after the id: a folder under another
  // name would outlive its uninstall with its data wiped.
  if (!is_builtin && manifest->id != folder_name) {
    log_warn(kLogSource, "Extension folder " + quoted(folder) + " holds the manifest of '" +
                             manifest->id + "'; the folder must carry its id. Skipping.");
    return std::nullopt;
  }
  if (manifest->background) {
    // Replaces the entry with the path that was found, for example "dist/bg.js" with "bg.js". If
    // neither form is found the manifest's own text stays and the extension is still accepted.
    if (auto main = resolve_entry_for_layout(folder, manifest->background->main)) {
      manifest->background->main = *main;
    }
  }
  strip_bad_schedules(*manifest, log_name);
  if (!declarations_valid(*manifest, log_name)) return std::nullopt;

  ExtensionRecord record;
  record.is_built_in = is_builtin;
  // Installed extensions can always be disabled; for a built-in the manifest decides, and saying
  // nothing means no.
  record.disableable = !is_builtin || builtin_disableable(*manifest);
  record.path = utf8::lossy(folder.string());
  // Only extensions that are not built in are compared with the running build. A mismatch is
  // recorded, not refused, so the extension still shows up in the result.
  record.compatibility =
      is_builtin ? CompatibilityStatus::compatible() : validate_compatibility(*manifest);
  record.first_view_component = first_view_component(*manifest);
  // The manifest is moved away here, so whatever is derived from it has to be read before this
  // line.
  record.manifest = std::move(*manifest);
  log_info(kLogSource, "Discovered extension: " + log_name + " at " + quoted(folder));
  return record;
}

}  // namespace

std::vector<ExtensionRecord> scan_extensions_dir(const std::filesystem::path& directory,
                                                 bool is_builtin) {
  std::vector<ExtensionRecord> records;
  std::error_code error;
  // The overload with an error code does not throw for a folder that is missing or unreadable; the
  // scan then logs it and answers an empty list.
  std::filesystem::directory_iterator entries(directory, error);
  if (error) {
    log_warn(kLogSource,
             "Could not read extensions directory " + quoted(directory) + ": " + error.message());
    return records;
  }
  // Uses increment with an error code because ++ would throw. A failure midway ends the loop and
  // keeps the records found so far. The iteration order is unspecified, so callers must not count
  // on the order of the records.
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (auto record = scan_folder(it->path(), is_builtin)) records.push_back(std::move(*record));
  }
  return records;
}

// The registered id serves only to name the extension in the log; the record carries the id from
// the manifest. The folder may have any name here, unlike an installed one.
std::optional<ExtensionRecord> read_dev_extension(const std::string& registered_id,
                                                  const std::string& path) {
  std::error_code error;
  const std::filesystem::path folder(path);
  auto manifest_file = folder / "manifest.json";
  // The root is tried first, so a manifest in "dist" is used only when the root has none.
  if (!std::filesystem::exists(manifest_file, error)) {
    manifest_file = folder / "dist" / "manifest.json";
    if (!std::filesystem::exists(manifest_file, error)) {
      log_warn(kLogSource,
               "Dev extension " + registered_id + " has no manifest.json at " + quoted(folder));
      return std::nullopt;
    }
  }
  auto manifest = read_manifest(manifest_file);
  if (!manifest) {
    log_warn(kLogSource,
             "Failed to load dev extension " + registered_id + ": " + manifest.error().message());
    return std::nullopt;
  }
  if (claims_host_id(*manifest, quoted(folder)) || has_unsafe_id(*manifest, quoted(folder))) {
    return std::nullopt;
  }
  // The defaults fit a developer extension: enabled, not built in, disableable.
  ExtensionRecord record;
  // Keeps the path as it was given, the developer folder itself, even when the manifest was found
  // in "dist".
  record.path = path;
  record.compatibility = validate_compatibility(*manifest);
  record.first_view_component = first_view_component(*manifest);
  record.manifest = std::move(*manifest);
  return record;
}

}  // namespace kelvo::extension_discovery
