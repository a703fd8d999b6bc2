/*
 * Gathers the extension records and brings the registry, the schedules and the tools in line with
 * them. Records stay mutable while they are collected and given their stored flags; then they are
 * frozen into shared pointers, sorted and published to the registry. Only after that does
 * discover_extensions start the schedules and seed the tools, because seeding reads the records
 * back from the registry. Trouble with the consent migration or with a single extension's tools is
 * logged and does not fail the discovery.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "kelvo/base/clock.h"
#include "kelvo/base/log.h"
#include "kelvo/extension_consent/extension_consent.h"
#include "kelvo/extension_discovery/builtin.h"
#include "kelvo/extension_discovery/discovery.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/host/managed_state.h"
#include "log_source.h"
#include "settings_file.h"

namespace kelvo::extension_lifecycle {

namespace {

// The root locale makes the sort order independent of the user's language: "I" becomes "i" even on
// a Turkish system.
std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The stored flags: a required built-in stays on; a boolean sets the flag;
// any other value turns it on; no entry leaves it as its source set it.
void apply_enabled_flags(std::vector<ExtensionRecord>& records, const kelvo::Json& enabled) {
  for (auto& record : records) {
    if (record.is_built_in && !record.disableable) {
      record.enabled = true;
      continue;
    }
    // With {"a": false, "b": 1} stored, a goes off, b goes on and c keeps the flag it came with.
    auto it = enabled.find(record.manifest.id);
    if (it == enabled.end()) continue;
    record.enabled = it->is_boolean() ? it->get<bool>() : true;
  }
}

// Registers the tools of enabled installed and developer extensions, and
// drops those of extensions seeded before that no longer qualify.
void seed_tools(const host::ManagedState& app, ExtensionRegistryState& registry) {
  auto tools = app.try_get<neighbours::ToolRegistry>();
  if (!tools) return;
  std::set<std::string> owners;
  std::vector<RecordPtr> seeded;
  for (const auto& record : registry.all()) {
    const auto& list = record->manifest.tools;
    if (!record->enabled || record->is_built_in || !list || list->empty()) continue;
    // Ownership is noted before registration is tried, so an extension whose registration fails
    // below still counts as an owner and is not unregistered in this pass.
    owners.insert(record->manifest.id);
    seeded.push_back(record);
  }
  for (const auto& record : seeded) {
    if (auto registered = tools->register_tier2(record->manifest.id, *record->manifest.tools);
        !registered) {
      log_warn(kLogSource, "Failed to seed tools for enabled extension '" + record->manifest.id +
                               "': " + registered.error().message());
    }
  }
  // If the last seeding owned {a, b} and this one owns {b, c}, the exchange returns {a, b}: b is
  // skipped and only a is unregistered.
  for (const auto& gone : registry.exchange_tool_owners(owners)) {
    if (owners.contains(gone)) continue;
    if (auto dropped = tools->unregister_tier2(gone); !dropped) {
      log_warn(kLogSource,
               "Failed to unregister tools for '" + gone + "': " + dropped.error().message());
    }
  }
}

}  // namespace

// Built-in records come first, then names without regard to case: built-in "Zed", then installed
// "alpha", then "Beta". The lowered names are computed once per record instead of in every
// comparison, and equal names keep their incoming order.
void sort_extension_records(std::vector<RecordPtr>& records) {
  std::vector<std::pair<std::string, RecordPtr>> keyed;
  keyed.reserve(records.size());
  for (auto& record : records) keyed.emplace_back(lower_case(record->manifest.name), record);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second->is_built_in != b.second->is_built_in) return a.second->is_built_in;
    return a.first < b.first;
  });
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = std::move(keyed[i].second);
}

Expected<std::vector<RecordPtr>, AppError> discover_all(const host::ManagedState& app) {
  auto registry = app.try_get<ExtensionRegistryState>();
  auto directories = app.try_get<ExtensionDirectories>();
  auto settings = app.try_get<ExtensionSettings>();
  if (!registry || !directories || !settings) {
    return Unexpected(AppError::other("the extension registry is not installed"));
  }
  // Sources are gathered as built-in, installed, developer. When an installed and a developer
  // record share both id and name, the stable sort keeps that order and the registry keeps the
  // later one, the developer's.
  std::vector<ExtensionRecord> records = extension_discovery::get_builtin_records();
  auto installed_dir = directories->extensions_dir();
  if (!installed_dir) return Unexpected(std::move(installed_dir).error());
  auto installed = extension_discovery::scan_extensions_dir(*installed_dir, false);
  std::move(installed.begin(), installed.end(), std::back_inserter(records));
  auto dev_paths = get_dev_extension_paths(*directories);
  if (!dev_paths) return Unexpected(std::move(dev_paths).error());
  for (const auto& [id, path] : *dev_paths) {
    // A folder that yields no record is left out and the remaining ones are still read.
    if (auto record = extension_discovery::read_dev_extension(id, path)) {
      records.push_back(std::move(*record));
    }
  }
  // Has to happen before the records become const below. Without a stored map every record keeps
  // its source's flag.
  if (auto enabled = detail::stored_enabled_map(*settings)) apply_enabled_flags(records, *enabled);

  std::vector<RecordPtr> shared;
  shared.reserve(records.size());
  std::size_t built_in = 0;
  for (auto& record : records) {
    // Read before the next line moves the record away.
    built_in += record.is_built_in ? 1 : 0;
    shared.push_back(std::make_shared<const ExtensionRecord>(std::move(record)));
  }
  // A failure is retried by the next discovery.
  if (auto migrated = extension_consent::run_grandfather_migration(
          {*settings->store, settings->update_mutex}, shared,
          static_cast<std::uint64_t>(SystemClock().wall_millis()));
      !migrated) {
    log_warn(kLogSource, "Consent grandfather migration failed: " + migrated.error().message());
  }
  // Sorting comes before publishing, so "last record of its id" means last in sorted order; a
  // record that is not built-in therefore replaces a built-in one with the same id.
  sort_extension_records(shared);
  registry->replace_all(shared);
  // The answer holds what the registry keeps: the last record of each id.
  std::vector<RecordPtr> kept;
  kept.reserve(shared.size());
  for (const auto& record : shared) {
    // Compares pointers, not ids: of two records with id "x" only the one that the registry took
    // is returned.
    if (registry->get(record->manifest.id) == record) kept.push_back(record);
  }
  log_info(kLogSource, "Discovered " + std::to_string(kept.size()) + " extensions (" +
                           std::to_string(built_in) + " built-in, " +
                           std::to_string(shared.size() - built_in) + " installed/dev)");
  return kept;
}

Expected<std::vector<RecordPtr>, AppError> discover_extensions(const host::ManagedState& app) {
  auto records = discover_all(app);
  if (!records) return records;
  if (auto scheduler = app.try_get<neighbours::CommandScheduler>()) {
    // A failure here ends the call before the tools are seeded, though the registry already holds
    // the new records. Without a scheduler the step is skipped.
    if (auto started = scheduler->start_all_tasks(); !started) {
      return Unexpected(std::move(started).error());
    }
  }
  // The pointer needs no check, because discover_all fails when the registry is not registered.
  seed_tools(app, *app.try_get<ExtensionRegistryState>());
  return records;
}

}  // namespace kelvo::extension_lifecycle
