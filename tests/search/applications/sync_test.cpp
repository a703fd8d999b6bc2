/*
 * Checks how scan results are merged into the search items and the database. The first tests call
 * the merge steps on plain vectors; the SyncTest ones run the whole sync on a real tree, store and
 * alias state, changing files between calls. A sync has to keep usage counts, order and items of
 * other kinds, save only when something changed, and notice every edit to an entry although it
 * reuses earlier reads. Store app ids are also converted, together with their aliases.
 */
#include <gtest/gtest.h>

#include "desktop_tree.h"
#include "kelvo/aliases/alias_state.h"
#include "kelvo/applications/applications.h"
#include "kelvo/search_engine/search_state.h"
#include "sqlite_cli.h"
#include "sync.h"

namespace kelvo::applications {
namespace {
namespace fs = std::filesystem;
using search::Application;
using search::SearchableItem;
using testing::entry;

SearchableItem app_item(std::string id, std::string name = "n", std::string path = "/p") {
  Application app;
  app.id = std::move(id);
  app.name = std::move(name);
  app.path = std::move(path);
  return SearchableItem{std::move(app)};
}

SearchableItem command_item(std::string id) {
  search::Command command;
  command.id = std::move(id);
  command.name = "c";
  return SearchableItem{std::move(command)};
}

std::vector<std::string> ids_of(const std::vector<SearchableItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id());
  return ids;
}

TEST(Reconcile, StaleApplicationItemsGoOthersKeepTheirPlace) {
  // The id prefix decides, not the item type: the command named app_cmd_named_so is removed
  // because it starts with "app_" and was not scanned. "App_B" differs in case and "ap" is shorter
  // than the prefix, so both stay.
  std::vector<SearchableItem> items = {
      app_item("app_A"), command_item("cmd_x"), command_item("app_cmd_named_so"),
      app_item("app_B"), command_item("App_B"), command_item("ap")};
  ScannedApps scanned;
  scanned["app_B"] = *app_item("app_B").application();
  scanned["app_C"] = *app_item("app_C").application();
  // The items are edited in place, but only by removal. The id app_C is reported in added and is
  // not in the list afterwards, so the caller has to append it.
  const auto result = reconcile(items, scanned);
  EXPECT_EQ(result.added, std::vector<std::string>{"app_C"});
  EXPECT_EQ((std::set<std::string>(result.removed.begin(), result.removed.end())),
            (std::set<std::string>{"app_A", "app_cmd_named_so"}));
  EXPECT_EQ(ids_of(items), (std::vector<std::string>{"cmd_x", "app_B", "App_B", "ap"}));
}

TEST(RefreshDisplayNames, NameAndIconCountOnceExeNameNever) {
  Application kept = *app_item("app_1", "Old").application();
  kept.icon = "kelvo-icon://localhost/old.png";
  kept.usage_count = 7;
  std::vector<SearchableItem> items = {SearchableItem{kept}, app_item("app_2", "Same")};
  ScannedApps scanned;
  Application fresh = *app_item("app_1", "New").application();
  fresh.exe_name = "viewer";
  scanned["app_1"] = fresh;
  Application same = *app_item("app_2", "Same").application();
  same.exe_name = "tool";
  scanned["app_2"] = same;
  // The first item changes both name and icon and counts once. The second gets a new exe_name,
  // which is stored but not counted, so a caller cannot take a count of 0 to mean that nothing
  // changed.
  EXPECT_EQ(refresh_display_names(items, scanned), 1u);
  const auto& first = *items[0].application();
  EXPECT_EQ(first.name, "New");
  EXPECT_EQ(first.icon, std::nullopt);
  EXPECT_EQ(first.exe_name, "viewer");
  EXPECT_EQ(first.usage_count, 7u);
  EXPECT_EQ(items[1].application()->exe_name, "tool");
}

class SyncTest : public ::testing::Test {
 protected:
  SyncTest()
      : store_(*storage::DataStore::initialize(tree.dir / "db")),
        search(store_, {}, {}),
        aliases(*aliases::AliasState::new_with_db(store_)),
        service(tree.environment()) {}

  // Reads the database file instead of the items in memory, so it shows what was really saved.
  // Ordering by rowid makes the stored order part of the check.
  std::string stored_ids() const {
    return kelvo::testing::sqlite3_cli(tree.dir / "db/kelvo_data.db",
                                       "SELECT id FROM search_items ORDER BY rowid;");
  }

  // The order of these members matters: the ones below are built from the tree's paths and the
  // store, and are destroyed before them.
  testing::DesktopTree tree;
  storage::DataStore store_;
  search_engine::SearchState search;
  std::shared_ptr<aliases::AliasState> aliases;
  ApplicationService service;
};

TEST_F(SyncTest, AddsRemovesKeepsAndCounts) {
  tree.add(tree.sys1, "a.desktop", entry("A"));
  tree.add(tree.sys1, "b.desktop", entry("B"));
  ASSERT_TRUE(search.index_one(command_item("cmd_ext_one")));
  auto first = service.sync(search, aliases.get(), {});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->added, 2u);
  EXPECT_EQ(first->removed, 0u);
  // The total counts applications only; the command indexed beforehand is not in it.
  EXPECT_EQ(first->total, 2u);
  // The id comes from the file's stem and path, not from its Name, which is why the renamed entry
  // below keeps its id and its usage.
  const auto a_id = search::build_app_id("a", (tree.sys1 / "applications/a.desktop").string());
  ASSERT_TRUE(search.record_usage(a_id));

  // Nothing changed: nothing added or removed, usage kept.
  auto again = service.sync(search, aliases.get(), {});
  ASSERT_TRUE(again);
  EXPECT_EQ((std::tuple(again->added, again->removed, again->total)), std::tuple(0u, 0u, 2u));

  // b goes, a is renamed and keeps its place and usage, an extra folder adds c.
  fs::remove(tree.sys1 / "applications/b.desktop");
  tree.add(tree.sys1, "a.desktop", entry("A renamed"));
  tree.add(tree.dir / "extra", "c.desktop", entry("C"));
  // Here b goes and c comes, so the total stays at 2, while the item list has 3 with the command.
  // The new item is appended at the end.
  auto changed = service.sync(search, aliases.get(), {tree.dir / "extra/applications"});
  ASSERT_TRUE(changed);
  EXPECT_EQ((std::tuple(changed->added, changed->removed, changed->total)), std::tuple(1u, 1u, 2u));
  const auto items = *search.items_copy();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id(), "cmd_ext_one");
  EXPECT_EQ(items[1].id(), a_id);
  EXPECT_EQ(items[1].name(), "A renamed");
  EXPECT_EQ(items[1].usage_count(), 1u);
  EXPECT_EQ(items[2].name(), "C");

  EXPECT_EQ(stored_ids(), "cmd_ext_one\n" + a_id + "\n" + items[2].id() + "\n");
}

// A sync that changes nothing leaves the store as it is (a mark the next
// save would overwrite stays); one that changes only an exe name saves.
TEST_F(SyncTest, OnlyASyncThatChangesSomethingSaves) {
  tree.add(tree.sys1, "a.desktop", entry("A"));
  ASSERT_TRUE(service.sync(search, aliases.get(), {}));
  const fs::path db = tree.dir / "db/kelvo_data.db";
  auto category = [&] {
    return kelvo::testing::sqlite3_cli(db, "SELECT category FROM search_items;");
  };
  // The mark is written behind the search state's back, so it survives exactly as long as no sync
  // saves the item.
  kelvo::testing::sqlite3_cli(db, "UPDATE search_items SET category = 'marked';");
  ASSERT_TRUE(service.sync(search, aliases.get(), {}));
  EXPECT_EQ(category(), "marked\n");

  // Only the program changes, from true to false, while the name stays A. The mark must be gone
  // afterwards, which proves that this change alone causes a save.
  tree.add(tree.sys1, "a.desktop", "[Desktop Entry]\nType=Application\nName=A\nExec=false %U\n");
  ASSERT_TRUE(service.sync(search, aliases.get(), {}));
  EXPECT_EQ(category(), "application\n");
}

// Warm syncs reuse entries read before; every kind of change must still show.
TEST_F(SyncTest, ChangedEntriesAreReadAgainOnWarmSyncs) {
  const fs::path a = tree.sys1 / "applications/a.desktop";
  const fs::path b = tree.sys1 / "applications/b.desktop";
  // Taken once, so every rewrite gets exactly the same modification time. The names all have five
  // letters, which keeps the size equal too, and neither value can give a change away.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto add_old = [&](const fs::path& path, const std::string& name) {
    testing::write_file(path, entry(name));
    fs::last_write_time(path, an_hour_ago);
  };
  auto names = [&] {
    // This has to be EXPECT: an ASSERT returns without a value, which a lambda that returns a
    // vector does not allow.
    EXPECT_TRUE(service.sync(search, aliases.get(), {}));
    const auto items = *search.items_copy();
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.name());
    return out;
  };
  add_old(a, "Alpha");
  add_old(b, "Bravo");
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Bravo"}));

  add_old(a, "Omega");  // same size, same modification time: only the change time moves
  EXPECT_EQ(names(), (std::vector<std::string>{"Omega", "Bravo"}));

  const fs::path replacement = tree.dir / "b.new";
  add_old(replacement, "Delta");  // renamed over the entry: a new inode
  fs::rename(replacement, b);
  EXPECT_EQ(names(), (std::vector<std::string>{"Omega", "Delta"}));

  fs::remove(b);
  EXPECT_EQ(names(), (std::vector<std::string>{"Omega"}));
  // The entry comes back with the content it had at first. Neither its removal nor the later
  // "Delta" may be remembered in its place.
  add_old(b, "Bravo");
  EXPECT_EQ(names(), (std::vector<std::string>{"Omega", "Bravo"}));
}

TEST_F(SyncTest, StoreEntriesAreReKeyedWithTheirAliasThenRemoved) {
  Application store_app =
      *app_item("app_old", "Calc", "shell:AppsFolder\\Microsoft.Calc_8wek!App").application();
  ASSERT_TRUE(search.index_one(SearchableItem{store_app}));
  ASSERT_TRUE(aliases->set_alias("app_old", "calc", "Calc", "application", 1));
  // The shell prefix is dropped from the path. The part before the underscore, "Microsoft.Calc",
  // is the first input of the new id and the whole remainder is the second.
  const auto new_id = search::build_app_id("Microsoft.Calc", "Microsoft.Calc_8wek!App");
  auto result = service.sync(search, aliases.get(), {});
  ASSERT_TRUE(result);
  // The item gets its new id first and is then removed, since no scan finds it here. The alias has
  // moved to the new id and outlives the item.
  EXPECT_EQ(result->removed, 1u);
  EXPECT_EQ(*aliases->lookup_alias_for(new_id), "calc");
  EXPECT_EQ(*aliases->lookup_alias_for("app_old"), std::nullopt);
}

TEST(MigrateUwpAppIds, BundleIdIsTheSourceWhenPresent) {
  Application app = *app_item("app_x", "X", "shell:AppsFolder\\Pkg_hash!App").application();
  app.bundle_id = "Vendor.Tool_abc!Main";
  std::vector<SearchableItem> items = {SearchableItem{app}, app_item("app_plain")};
  // Null means there are no aliases to move. The path would give "Pkg", but the bundle id wins and
  // gives "Vendor.Tool". A second run converts nothing, so repeating the step on every sync does
  // no harm.
  EXPECT_EQ(migrate_uwp_app_ids(items, nullptr), 1u);
  EXPECT_EQ(items[0].id(), search::build_app_id("Vendor.Tool", "Vendor.Tool_abc!Main"));
  EXPECT_EQ(items[1].id(), "app_plain");
  EXPECT_EQ(migrate_uwp_app_ids(items, nullptr), 0u);
}

}  // namespace
}  // namespace kelvo::applications
