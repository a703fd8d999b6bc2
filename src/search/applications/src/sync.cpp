/*
 * Brings the index's applications in line with a fresh scan and answers icon lookups from the same
 * listing. A sync scans, remembers icons, moves store ids, adds, removes and refreshes items, then
 * saves if something changed. Icon lookups run a first scan themselves when no sync has filled the
 * icon tables yet. `sync_mutex_` covers a whole scan and `icons_mutex_` the tables alone; where
 * both are held, `sync_mutex_` is taken first.
 */
#include "sync.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "app_icon_cache.h"
#include "desktop_entry.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "listing.h"

#include "kelvo/aliases/alias_state.h"
#include "kelvo/applications/applications.h"
#include "kelvo/base/log.h"
#include "kelvo/search_engine/search_state.h"

namespace kelvo::applications {
namespace {

constexpr std::string_view kStorePrefix = "shell:AppsFolder\\";

AppError poisoned() { return AppError::other("poisoned lock: another task failed inside"); }

std::uint32_t count_applications(const std::vector<search::SearchableItem>& items) {
  std::uint32_t total = 0;
  for (const auto& item : items) total += is_application_id(item.id());
  return total;
}

}  // namespace

// The prefix tells applications from the other kinds of item in the index, which a sync must leave
// alone.
bool is_application_id(const std::string& id) { return id.starts_with("app_"); }

// Compares ids alone. With items app_a and app_b and a scan of app_b and app_c, it reports app_c
// as added and app_a as removed. Removed items are erased here, while added ones are left for the
// caller to append. Items that are not applications stay untouched.
Reconciliation reconcile(std::vector<search::SearchableItem>& items, const ScannedApps& scanned) {
  std::set<std::string> existing;
  for (const auto& item : items)
    if (is_application_id(item.id())) existing.insert(item.id());
  Reconciliation out;
  for (const auto& [id, app] : scanned)
    if (!existing.contains(id)) out.added.push_back(id);
  for (const auto& id : existing)
    if (!scanned.contains(id)) out.removed.push_back(id);
  if (!out.removed.empty()) {
    const std::set<std::string> gone(out.removed.begin(), out.removed.end());
    std::erase_if(items,
                  [&gone](const search::SearchableItem& item) { return gone.contains(item.id()); });
  }
  return out;
}

// Copies name, icon and program name from the scan into items with the same id. The return value
// counts items whose name or icon changed; a new program name is reported through `exe_changed`
// alone, which may be null.
std::uint32_t refresh_display_names(std::vector<search::SearchableItem>& items,
                                    const ScannedApps& scanned, bool* exe_changed) {
  std::uint32_t changed = 0;
  for (auto& item : items) {
    auto* app = std::get_if<search::Application>(&item.value);
    if (!app) continue;
    const auto found = scanned.find(app->id);
    if (found == scanned.end()) continue;
    const auto& fresh = found->second;
    bool differs = false;
    if (app->name != fresh.name) {
      app->name = fresh.name;
      differs = true;
    }
    if (app->icon != fresh.icon) {
      app->icon = fresh.icon;
      differs = true;
    }
    if (app->exe_name != fresh.exe_name) {
      app->exe_name = fresh.exe_name;
      if (exe_changed) *exe_changed = true;
    }
    // Adds one per item, even when name and icon both changed.
    changed += differs;
  }
  return changed;
}

// Recomputes the ids of store applications and returns how many changed. An item that already has
// its computed id is skipped, so a second run moves nothing.
std::uint32_t migrate_uwp_app_ids(std::vector<search::SearchableItem>& items,
                                  aliases::AliasState* aliases) {
  std::uint32_t moved = 0;
  for (auto& item : items) {
    auto* app = std::get_if<search::Application>(&item.value);
    if (!app || !app->path.starts_with(kStorePrefix)) continue;
    const std::string source = app->bundle_id.value_or(app->path.substr(kStorePrefix.size()));
    // Cuts at the first "!" and then at the last "_": "Some.App_x1!Main" becomes "Some.App".
    // Without these marks the text stays whole, and a "_" at the very start is not a cut.
    std::string stem = source.substr(0, source.find('!'));
    if (const auto last = stem.rfind('_'); last != std::string::npos && last > 0) stem.resize(last);
    std::string id = search::build_app_id(stem, source);
    if (id == app->id) continue;
    // Has to come before the id is replaced, while `app->id` still names the old one.
    if (aliases) (void)aliases->migrate_object_id(app->id, id);
    app->id = std::move(id);
    ++moved;
  }
  return moved;
}

KELVO_FIELDS(SyncResult, added, removed, total);
KELVO_FIELDS_TO_JSON(SyncResult);

ApplicationService::ApplicationService(ScanEnvironment env)
    : env_(std::move(env)), entries_(std::make_unique<DesktopEntryCache>()) {}
ApplicationService::~ApplicationService() = default;

// Runs one full pass over the default folders and `extra`. `aliases` may be null, in which case
// ids move without their aliases. Fails when the item list cannot be written or read, or when
// saving fails.
Expected<SyncResult, AppError> ApplicationService::sync(
    search_engine::SearchState& search, aliases::AliasState* aliases,
    const std::vector<std::filesystem::path>& extra) {
  // Held to the end, so two syncs, or a sync and the first scan in know_icons, do not use the
  // entry cache at the same time.
  std::lock_guard whole_sync(sync_mutex_);
  auto listed = list_application_entries(env_, extra, entries_.get());
  // Has to precede the loop below, which moves the applications out of `listed`.
  remember_icons(listed);
  ScannedApps scanned;
  for (auto& entry : listed) {
    std::string id = entry.app.id;
    // When two entries have the same id, the later one replaces the earlier.
    scanned.insert_or_assign(std::move(id), std::move(entry.app));
  }
  // Ids move first, so that reconcile compares the new ones with the scan.
  const auto moved = search.write_items(
      [&](search_engine::ItemList& items) { return migrate_uwp_app_ids(items, aliases); });
  std::uint32_t renamed = 0;
  bool exe_changed = false;
  const auto changes = search.write_items([&](search_engine::ItemList& items) {
    auto reconciliation = reconcile(items, scanned);
    // Has to run before the loop below, which takes the new applications out of `scanned`.
    renamed = refresh_display_names(items, scanned, &exe_changed);
    for (const auto& id : reconciliation.added) {
      // The node is there: `added` holds keys of `scanned`, each once, and nothing has been taken
      // out since reconcile.
      auto node = scanned.extract(id);
      items.push_back(search::SearchableItem{std::move(node.mapped())});
    }
    return reconciliation;
  });
  if (!changes) return Unexpected(poisoned());
  // A sync that changed nothing has nothing to save: the store holds these
  // items already.
  const bool changed = (moved && *moved > 0) || !changes->added.empty() ||
                       !changes->removed.empty() || renamed > 0 || exe_changed;
  if (changed) {
    if (auto saved = search.save_items_to_db(); !saved)
      return Unexpected(AppError::other("Failed to save index: " + saved.error().message()));
  }
  SyncResult result;
  // Moved ids and refreshed names are not part of the result; the log line gives the refreshed
  // ones as "renamed", icon changes included.
  result.added = static_cast<std::uint32_t>(changes->added.size());
  result.removed = static_cast<std::uint32_t>(changes->removed.size());
  const auto total = search.read_items(count_applications);
  if (!total) return Unexpected(poisoned());
  result.total = *total;
  log_info("application", "App sync complete: " + std::to_string(result.added) + " added, " +
                              std::to_string(result.removed) + " removed, " +
                              std::to_string(renamed) + " renamed, " +
                              std::to_string(result.total) + " total apps");
  return result;
}

// Builds the icon tables for entry paths, window classes and program names aside, then swaps them
// in whole, so a lookup sees either the old tables or the new ones.
void ApplicationService::remember_icons(const std::vector<ListedApplication>& listed) {
  KnownIcons known;
  for (const auto& [app, window_class] : listed) {
    known.by_entry.try_emplace(app.path, app.icon);
    // The first entry with a given class keeps it, since try_emplace does not overwrite.
    if (window_class && !window_class->empty())
      known.by_window_class.try_emplace(ascii::lower(*window_class), app.icon);
    if (!app.exe_name) continue;
    // The key stays after the icon is cleared, so a third entry for the same program cannot bring
    // an icon back.
    const auto [it, first] = known.by_program.try_emplace(*app.exe_name, app.icon);
    // Two entries starting one program ("env", "flatpak") say nothing of which one ran.
    if (!first) it->second.reset();
  }
  // A StartupWMClass says more than an id that happens to match a class.
  for (const auto& [app, window_class] : listed) {
    if (!app.bundle_id) continue;
    std::string_view id = *app.bundle_id;
    if (id.ends_with(".desktop")) id.remove_suffix(std::string_view(".desktop").size());
    // Lets a window whose class equals its desktop id find its icon: "org.Foo.desktop" is stored
    // as "org.foo".
    if (!id.empty()) known.by_window_class.try_emplace(ascii::lower(id), app.icon);
  }
  std::lock_guard lock(icons_mutex_);
  known_icons_ = std::move(known);
}

// Fills the icon tables once if no sync has done so. Callers must not hold `icons_mutex_`, which
// is taken in here.
void ApplicationService::know_icons() {
  auto known = [this] {
    std::lock_guard lock(icons_mutex_);
    return known_icons_.has_value();
  };
  if (known()) return;
  std::lock_guard whole_sync(sync_mutex_);
  // Tested again because a sync may have filled the tables while this call waited for the lock.
  // This scan covers the default folders; a later sync replaces its tables with ones that include
  // the extra folders.
  if (!known()) remember_icons(list_application_entries(env_, {}, entries_.get()));
}

std::optional<std::string> ApplicationService::icon_for_path(const std::filesystem::path& raw) {
  const std::filesystem::path path = raw.lexically_normal();
  // After normalising, a path ending in "/" has no file name and is turned away here, before a
  // scan is started for it.
  if (!path.is_absolute() || !path.has_filename()) return std::nullopt;
  know_icons();
  std::lock_guard lock(icons_mutex_);
  if (path.extension() == ".desktop") {
    const auto found = known_icons_->by_entry.find(path.string());
    return found == known_icons_->by_entry.end() ? std::nullopt : found->second;
  }
  // Any other path is matched by file name alone, so /usr/bin/foo and /opt/foo/Foo give the same
  // icon. A program shared by several entries gives none.
  const std::string program = ascii::lower(path.filename().string());
  const auto found = known_icons_->by_program.find(program);
  return found == known_icons_->by_program.end() ? std::nullopt : found->second;
}

std::optional<std::string> ApplicationService::icon_for_window_class(std::string_view wm_class,
                                                                     std::string_view wm_instance) {
  know_icons();
  std::lock_guard lock(icons_mutex_);
  // The class is tried before the instance. A match without an icon does not end the search, so
  // the instance can still supply one.
  for (const std::string_view name : {wm_class, wm_instance}) {
    if (name.empty()) continue;
    const auto found = known_icons_->by_window_class.find(ascii::lower(name));
    if (found != known_icons_->by_window_class.end() && found->second) return found->second;
  }
  return std::nullopt;
}

std::optional<std::string> ApplicationService::keep_window_icon(std::string_view png) const {
  return store_window_icon(env_.icon_cache, png);
}

}  // namespace kelvo::applications
