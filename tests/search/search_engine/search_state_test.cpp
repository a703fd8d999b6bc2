/*
 * Drives SearchState directly, below the command layer, and compares its two copies of the item
 * list: the one in memory and the search_items table, which a separate sqlite3 process reads. The
 * fixture's state() takes the starting items without writing them, so the table stays as it was
 * until some call saves. Changes to the list rewrite the table as a whole, while a recorded launch
 * waits in memory for the next save. Favourites have a table of their own and outlive their items.
 * The closing test covers the reader-writer guard on its own and what an exception inside it
 * leaves behind.
 */
#include "kelvo/search_engine/search_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "kelvo/base/rw_guarded.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::search_engine {
namespace {

using search::Application;
using search::Command;
using testing::sqlite3_cli;

SearchableItem command(std::string id, std::uint32_t usage = 0) {
  Command c;
  c.id = std::move(id);
  // Reads c.id and not the parameter, which has been moved from by now.
  c.name = "Name " + c.id;
  c.extension = "ext";
  c.trigger = "name";
  c.command_type = "view";
  c.usage_count = usage;
  return SearchableItem{std::move(c)};
}

SearchableItem application(std::string id) {
  Application a;
  a.id = std::move(id);
  a.name = "App";
  a.path = "/usr/share/applications/app.desktop";
  return SearchableItem{std::move(a)};
}

std::vector<std::string> ids_of(const ItemList& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id());
  return ids;
}

class SearchStateTest : public ::testing::Test {
 protected:
  SearchStateTest() : store_(*storage::DataStore::initialize(dir_.path())) {}

  // Builds a new state on the same store and destroys an earlier one, so a reference from a
  // previous call is no longer valid. The items given here are in memory only.
  SearchState& state(ItemList items = {}, FavoriteSet favorites = {}) {
    state_.emplace(store_, std::move(items), std::move(favorites), dir_ / "icon_cache");
    return *state_;
  }
  // Needs state() to have been called first, since it reads through state_.
  std::vector<std::string> memory_ids() const { return ids_of(*state_->items_copy()); }
  // What the table holds, in insertion order, as the shell reads it.
  std::string table_ids() const {
    return sqlite3_cli(dir_ / "kelvo_data.db", "SELECT id FROM search_items ORDER BY rowid;");
  }
  std::string sql(const std::string& statement) const {
    return sqlite3_cli(dir_ / "kelvo_data.db", statement);
  }

  // The order matters: the store opens inside dir_, and the state is built on the store.
  // Destruction runs the other way round.
  testing::TempDir dir_;
  storage::DataStore store_;
  std::optional<SearchState> state_;
};

TEST_F(SearchStateTest, IndexOneChecksTheIdPrefixOfItsKind) {
  struct Case {
    SearchableItem item;
    const char* refusal;  // nullptr: accepted
  };
  // The check looks at the prefix alone and minds upper and lower case: "cmd_" with nothing after
  // it passes, while "cmd" without the underscore and "Cmd_x" do not.
  const Case cases[] = {
      {command("cmd_"), nullptr},
      {command("cmd_x_y"), nullptr},
      {command("cmd"), "Command ID is invalid"},
      {command("Cmd_x"), "Command ID is invalid"},
      {application("app_x"), nullptr},
      {application("appx"), "Application ID is invalid"},
      {application("App_x"), "Application ID is invalid"},
  };
  auto& s = state();
  for (const auto& c : cases) {
    auto indexed = s.index_one(c.item);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(indexed) << c.item.id();
    } else {
      ASSERT_FALSE(indexed) << c.item.id();
      EXPECT_EQ(indexed.error().variant(), SearchError::Variant::Other);
      EXPECT_EQ(indexed.error().text(), c.refusal);
    }
  }
  // The refused items left nothing behind, neither in memory nor in the table, and the accepted
  // ones stand in the order they came.
  EXPECT_EQ(memory_ids(), (std::vector<std::string>{"cmd_", "cmd_x_y", "app_x"}));
  EXPECT_EQ(table_ids(), "cmd_\ncmd_x_y\napp_x\n");
}

TEST_F(SearchStateTest, BatchReplacesByIdAtTheEndAndTheLaterOfTwoWins) {
  auto& s = state({command("cmd_a", 7), command("cmd_b"), application("app_c")});
  // "cmd_a" leaves the front and comes back at the end with 1 launch, not 7 or 8. Of the two
  // "no_prefix" entries the one with 3 launches stays, and the missing prefix is no obstacle in a
  // batch.
  ASSERT_TRUE(s.batch_index({command("cmd_a", 1), command("no_prefix"), command("no_prefix", 3)}));
  EXPECT_EQ(memory_ids(), (std::vector<std::string>{"cmd_b", "app_c", "cmd_a", "no_prefix"}));
  auto items = *s.items_copy();
  EXPECT_EQ(items[2].usage_count(), 1u) << "replaced whole, not merged";
  EXPECT_EQ(items[3].usage_count(), 3u);
  EXPECT_EQ(table_ids(), "cmd_b\napp_c\ncmd_a\nno_prefix\n");
}

TEST_F(SearchStateTest, EmptyBatchStillRewritesTheTable) {
  // The row is planted behind the state's back. Its disappearance proves that even an empty batch
  // writes the whole list again.
  sql("INSERT INTO search_items VALUES ('cmd_stale', 'command', '{}');");
  auto& s = state({command("cmd_a")});
  ASSERT_TRUE(s.batch_index({}));
  EXPECT_EQ(table_ids(), "cmd_a\n");
}

TEST_F(SearchStateTest, SavedRowsAreTheWriterFormAndReadBack) {
  auto& s = state({command("cmd_a", 4)});
  ASSERT_TRUE(s.save_items_to_db());
  // The text is compared whole, so key order counts. An unset icon or last use is written as null,
  // while an unset subtitle or type label is left out altogether.
  EXPECT_EQ(sql("SELECT category, data FROM search_items;"),
            "command|{\"category\":\"command\",\"id\":\"cmd_a\",\"name\":\"Name cmd_a\","
            "\"extension\":\"ext\",\"trigger\":\"name\",\"type\":\"view\",\"usageCount\":4,"
            "\"icon\":null,\"lastUsedAt\":null,\"hasArguments\":false,\"isDynamic\":false}\n");
  EXPECT_EQ(sql("SELECT typeof(data) FROM search_items;"), "text\n");
}

TEST_F(SearchStateTest, RecordUsageTouchesMemoryOnlyAndTheFirstMatch) {
  auto& s = state({command("cmd_a"), command("cmd_b")});
  ASSERT_TRUE(s.save_items_to_db());
  // Two counters: one moves with any change to the items, the other only when the list's structure
  // changes.
  const auto structure = s.items_structure_changes();
  const auto changes = s.items_changes();
  ASSERT_TRUE(s.record_usage("cmd_a"));
  ASSERT_TRUE(s.record_usage("cmd_a"));
  // An unknown id is no error but changes nothing, so three calls move the counter by only two.
  ASSERT_TRUE(s.record_usage("cmd_unknown"));
  auto items = *s.items_copy();
  EXPECT_EQ(items[0].usage_count(), 2u);
  EXPECT_TRUE(items[0].last_used_at().has_value());
  EXPECT_EQ(items[1].usage_count(), 0u);
  EXPECT_EQ(s.items_changes(), changes + 2);
  EXPECT_EQ(s.items_structure_changes(), structure) << "launch counts do not move it";
  // The row still has the 0 from the save before the launches; the shell prints 1 because the
  // pattern matches.
  EXPECT_EQ(sql("SELECT data LIKE '%\"usageCount\":0%' FROM search_items WHERE id='cmd_a';"),
            "1\n");
}

TEST_F(SearchStateTest, FavouritesNeedAnIndexedIdAndAreOneRowEach) {
  auto& s = state({command("cmd_a")});
  // The star unwraps the result, so this checks the answer false, not a failed call.
  EXPECT_FALSE(*s.set_favorite("cmd_unknown", true));
  EXPECT_TRUE(*s.set_favorite("cmd_a", true));
  // Marking again answers true and adds no second row.
  EXPECT_TRUE(*s.set_favorite("cmd_a", true));
  EXPECT_EQ(*s.favorite_count(), 1u);
  EXPECT_EQ(sql("SELECT object_id FROM search_favorites;"), "cmd_a\n");
  // Deleting the item keeps its mark.
  ASSERT_TRUE(s.remove("cmd_a"));
  EXPECT_EQ(*s.favorite_count(), 1u);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM search_favorites;"), "1\n");
}

TEST_F(SearchStateTest, SubtitleUpdateRefusesOtherIdsAndUnknownCommands) {
  auto& s = state({command("cmd_a"), application("app_b")});
  auto wrong = s.update_command_subtitle("app_b", "x");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "Invalid item data: Invalid command ID for subtitle update: app_b");
  auto unknown = s.update_command_subtitle("cmd_none", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Item not found with ID: cmd_none");
  // The starting items were never written, so an empty table shows that neither refusal went as
  // far as a save.
  EXPECT_EQ(table_ids(), "") << "nothing saved";
  ASSERT_TRUE(s.update_command_subtitle("cmd_a", "3 unread"));
  EXPECT_EQ((*s.items_copy())[0].command()->subtitle, "3 unread");
  ASSERT_TRUE(s.update_command_subtitle("cmd_a", std::nullopt));
  EXPECT_FALSE((*s.items_copy())[0].command()->subtitle.has_value());
}

TEST_F(SearchStateTest, RemoveSavesOnlyWhenSomethingWent) {
  // The marker is in the table but not in memory. It survives a removal that finds nothing, and
  // the rewrite after a real removal sweeps it away.
  sql("INSERT INTO search_items VALUES ('cmd_marker', 'command', '{}');");
  auto& s = state({command("cmd_a")});
  ASSERT_TRUE(s.remove("cmd_none"));
  EXPECT_EQ(table_ids(), "cmd_marker\n");
  ASSERT_TRUE(s.remove("cmd_a"));
  EXPECT_EQ(table_ids(), "");
}

TEST_F(SearchStateTest, DynamicCommandsAreReplacedKeepingTheirLaunches) {
  // An extension's dynamic commands are those whose id starts with "cmd_ext_dyn_". The old ones
  // are taken out and the new set is added at the end, so "cmd_other" moves to the front.
  auto& s =
      state({command("cmd_ext_dyn_old"), command("cmd_other"), command("cmd_ext_dyn_kept", 5)});
  RegisteredCommand kept{"kept", "Kept Thing", "desc", "icon:star", "Agent", true};
  RegisteredCommand fresh{"new", "New", std::nullopt, std::nullopt, std::nullopt, false};
  ASSERT_TRUE(s.replace_dynamic_commands("ext", {kept, fresh}));
  EXPECT_EQ(memory_ids(),
            (std::vector<std::string>{"cmd_other", "cmd_ext_dyn_kept", "cmd_ext_dyn_new"}));
  const auto items = *s.items_copy();
  const Command& k = *items[1].command();
  // The launches are carried over by id from the entry that was replaced. The trigger is derived
  // from the name in lower case: "Kept Thing" gives "kept thing".
  EXPECT_EQ(k.usage_count, 5u);
  EXPECT_EQ(k.trigger, "kept thing");
  EXPECT_EQ(k.command_type, "command");
  EXPECT_EQ(k.subtitle, "desc");
  EXPECT_EQ(k.type_label, "Agent");
  EXPECT_EQ(k.icon, search::ManifestIcon{search::ManifestIcon::Short{"icon:star"}});
  EXPECT_TRUE(k.has_arguments);
  EXPECT_TRUE(k.is_dynamic);
  // An empty set removes the extension's dynamic commands and touches no others.
  ASSERT_TRUE(s.replace_dynamic_commands("ext", {}));
  EXPECT_EQ(memory_ids(), (std::vector<std::string>{"cmd_other"}));
  EXPECT_EQ(table_ids(), "cmd_other\n");
}

TEST_F(SearchStateTest, ResetEmptiesBothTablesAndTheIconCache) {
  auto& s = state({command("cmd_a"), application("app_b")});
  ASSERT_TRUE(s.save_items_to_db());
  ASSERT_TRUE(*s.set_favorite("cmd_a", true));
  // The nested folder makes sure that the cache is deleted with its contents.
  std::filesystem::create_directories(dir_ / "icon_cache" / "sub");
  ASSERT_TRUE(s.reset(s.icon_cache()));
  EXPECT_TRUE(s.all_ids()->empty());
  EXPECT_EQ(*s.favorite_count(), 0u);
  EXPECT_EQ(
      sql("SELECT (SELECT COUNT(*) FROM search_items) + (SELECT COUNT(*) FROM search_favorites);"),
      "0\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "icon_cache"));
  EXPECT_TRUE(s.reset(dir_ / "never_there")) << "a missing folder is fine";
}

TEST_F(SearchStateTest, TitlesAndIdsComeFromTheFirstItem) {
  auto& s = state({command("cmd_a"), application("app_b")});
  EXPECT_EQ(s.display_title("app_b"), "App");
  EXPECT_EQ(s.display_title("app_none"), std::nullopt);
  // The ids are sorted and do not follow the list, where "cmd_a" comes first.
  EXPECT_EQ(*s.all_ids(), (std::set<std::string>{"app_b", "cmd_a"}));
}

TEST_F(SearchStateTest, AFailedSaveKeepsTheTableAndTheMemory) {
  auto& s = state({command("cmd_a")});
  ASSERT_TRUE(s.save_items_to_db());
  // A trigger stands in for a disk that refuses the write.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON search_items BEGIN SELECT RAISE(ABORT, 'disk says "
      "no'); END;");
  // The new item enters memory before the table is written. The save starts with the first item of
  // the list, which is why the message names "cmd_a" and not the item being indexed. The old rows
  // stay, and memory keeps "cmd_b" for a later save.
  auto saved = s.index_one(command("cmd_b"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            "Invalid item data: Failed to insert item cmd_a: disk says no");
  EXPECT_EQ(table_ids(), "cmd_a\n");
  EXPECT_EQ(memory_ids(), (std::vector<std::string>{"cmd_a", "cmd_b"}));
}

// Saves and launches racing: every save writes one whole list, and the last
// save leaves the table equal to memory.
TEST_F(SearchStateTest, ConcurrentSavesAndLaunchesEndInAgreement) {
  ItemList items;
  for (int i = 0; i < 200; ++i) items.push_back(command("cmd_" + std::to_string(i)));
  auto& s = state(std::move(items));
  std::thread saver([&] {
    // A failed ASSERT here leaves only the lambda, not the test, and the other thread runs on.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.save_items_to_db());
  });
  std::thread launcher([&] {
    // 2000 launches over 200 ids are 10 for each, so a lost update would show as a sum below 2000.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(s.record_usage("cmd_" + std::to_string(i % 200)));
  });
  saver.join();
  launcher.join();
  // The saver may have finished before the launcher did, so only a save after both joins is sure
  // to hold every launch.
  ASSERT_TRUE(s.save_items_to_db());
  EXPECT_EQ(sql("SELECT SUM(json_extract(data, '$.usageCount')) FROM search_items;"), "2000\n");
}

TEST(RwGuardedTest, AThrowingWriterPoisonsReadersAndWriters) {
  RwGuarded<int> value(1);
  // The exception comes after v has changed, so the value may be half updated. The guard passes
  // the exception on and from then on refuses both reading and writing.
  EXPECT_THROW(static_cast<void>(value.write([](int& v) {
                 v = 2;
                 throw std::runtime_error("half done");
               })),
               std::runtime_error);
  EXPECT_TRUE(value.poisoned());
  EXPECT_FALSE(value.read([](const int& v) { return v; }));
  EXPECT_FALSE(value.write([](int&) {}));
  RwGuarded<int> sound(1);
  EXPECT_THROW(
      static_cast<void>(sound.read([](const int&) -> int { throw std::runtime_error("x"); })),
      std::runtime_error);
  EXPECT_FALSE(sound.poisoned()) << "a reader changes nothing";
}

}  // namespace
}  // namespace kelvo::search_engine
