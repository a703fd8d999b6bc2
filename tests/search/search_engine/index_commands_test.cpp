// The eleven index commands as the front end calls them, on a real database.

#include <thread>

#include "command_fixture.h"
#include "kelvo/aliases/alias_state.h"
#include "kelvo/aliases/commands.h"
#include "kelvo/host/event_bus.h"
#include "kelvo/search_engine/commands.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/search_engine/walkthrough_notices.h"
#include "kelvo/usage/usage.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::search_engine {
namespace {

using json = kelvo::Json;
// The full item form that the index commands take: "category" names the kind and "usageCount"
// carries the launches. The id is not checked here, so a test can pass a bad one and see which
// command refuses it.
json command_record(const std::string& id, int usage = 0) {
  return {{"category", "command"}, {"id", id},       {"name", "Name " + id}, {"extension", "e"},
          {"trigger", "t"},        {"type", "view"}, {"usageCount", usage}};
}

// The sync's form of a command. It has no "category" and no "usageCount", so a count still present
// after a sync can only have come from the index itself.
json sync_record(const std::string& id, const std::string& name = "N") {
  return {{"id", id}, {"name", name}, {"extension", "e"}, {"trigger", "t"}, {"type", "view"}};
}

// Calls go through the router by command name, while sql() looks at the database from outside.
// dir_ is declared before store_ because the store is opened inside that folder; members are
// destroyed in reverse, so the store also goes before its folder does.
class IndexCommandsTest : public testing::CommandFixture {
 protected:
  IndexCommandsTest() : store_(*storage::DataStore::initialize(dir_.path())) {
    search_ = std::make_shared<SearchState>(store_, search_engine::ItemList{},
                                            search_engine::FavoriteSet{}, dir_ / "icon_cache");
    aliases_ = *aliases::AliasState::new_with_db(store_);
    // The three states are handed over before any command runs. No walkthrough hooks are managed
    // here, so the tests above the last one also show that launches and favourites work without
    // them.
    state.manage(search_);
    state.manage(aliases_);
    state.manage(*usage::UsageState::in_memory(std::make_shared<SystemClock>()));
    router.add(kSearchIndexCommands);
    router.add(aliases::kAliasCommands);
  }

  // The ids come back sorted, not in list order, so tests that care about position read
  // get_indexed_items instead.
  json ids() { return ok("get_indexed_object_ids"); }
  // A separate process reads the file, so this shows only what has really been written, not what
  // is still in memory.
  std::string sql(const std::string& statement) const {
    return testing::sqlite3_cli(dir_ / "kelvo_data.db", statement);
  }

  testing::TempDir dir_;
  storage::DataStore store_;
  std::shared_ptr<SearchState> search_;
  std::shared_ptr<aliases::AliasState> aliases_;
};

TEST_F(IndexCommandsTest, IndexReadAndSave) {
  EXPECT_EQ(ok("index_item", {{"item", command_record("cmd_a")}}), nullptr);
  // "cm" lacks the prefix "cmd_", which indexing a single item insists on.
  const json refusal = refused("index_item", {{"item", command_record("cm")}});
  EXPECT_EQ(refusal["kind"], "search_other");
  EXPECT_EQ(refusal["developerDetail"], "Invalid item data: Command ID is invalid");
  // The batch has no prefix check and takes "x_no_prefix". "cmd_a" is already indexed, so its old
  // entry goes and the new one, with 2 launches, is put at the end.
  EXPECT_EQ(ok("batch_index_items",
               {{"items", {command_record("x_no_prefix"), command_record("cmd_a", 2)}}}),
            nullptr);
  const json items = ok("get_indexed_items");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], "x_no_prefix");
  EXPECT_EQ(items[1]["usageCount"], 2);
  EXPECT_EQ(ids(), (json{"cmd_a", "x_no_prefix"}));
  EXPECT_EQ(ok("record_item_usage", {{"objectId", "cmd_a"}}), nullptr);
  // The index has no entry to count this launch on and still reports success; the usage log
  // records it anyway, which gives the two launches below.
  EXPECT_EQ(ok("record_item_usage", {{"objectId", "cmd_not_indexed"}}), nullptr);
  auto launches = *state.try_get<usage::UsageState>()->all_launches();
  EXPECT_EQ(launches.size(), 2u) << "a launch of an unindexed id still counts";
  // A recorded launch changes the index in memory only, so the row shows it after this save: 2
  // from the batch plus 1 launch gives 3.
  EXPECT_EQ(ok("save_search_index"), nullptr);
  EXPECT_EQ(sql("SELECT json_extract(data, '$.usageCount') FROM search_items WHERE id='cmd_a';"),
            "3\n");
  EXPECT_FALSE(invoke("index_item", {{"item", {{"category", "neither"}}}}).ok);
}

TEST_F(IndexCommandsTest, MetadataErrorsAreUnknownAppErrors) {
  ok("index_item", {{"item", command_record("cmd_a")}});
  EXPECT_EQ(ok("update_command_metadata",
               {{"input", {{"commandObjectId", "cmd_a"}, {"subtitle", "2 new"}}}}),
            nullptr);
  EXPECT_EQ(ok("get_indexed_items")[0]["subtitle"], "2 new");
  // The id has the right prefix, so it passes that check and fails at the lookup. The error
  // reaches the caller as kind "unknown", unlike the "search_other" of a refused index_item.
  const json missing =
      refused("update_command_metadata", {{"input", {{"commandObjectId", "cmd_b"}}}});
  EXPECT_EQ(missing["kind"], "unknown");
  EXPECT_EQ(missing["developerDetail"], "Item not found with ID: cmd_b");
}

TEST_F(IndexCommandsTest, FavouritesAndDeletion) {
  ok("index_item", {{"item", command_record("cmd_a")}});
  // An id that is not indexed gives false, not an error.
  EXPECT_EQ(ok("set_item_favorite", {{"objectId", "cmd_none"}, {"favorite", true}}), false);
  EXPECT_EQ(ok("set_item_favorite", {{"objectId", "cmd_a"}, {"favorite", true}}), true);
  ok("set_alias",
     {{"objectId", "cmd_a"}, {"alias", "aa"}, {"itemName", "A"}, {"itemType", "command"}});
  EXPECT_EQ(ok("delete_item", {{"objectId", "cmd_a"}}), nullptr);
  EXPECT_EQ(ids(), json::array());
  EXPECT_EQ(ok("list_aliases"), json::array()) << "the item's alias goes with it";
  EXPECT_EQ(sql("SELECT object_id FROM search_favorites;"), "cmd_a\n") << "the mark stays";
  // This id never enters the index, so the deletion finds no item to remove and must still drop
  // the alias.
  ok("set_alias",
     {{"objectId", "cmd_gone"}, {"alias", "bb"}, {"itemName", "B"}, {"itemType", "command"}});
  EXPECT_EQ(ok("delete_item", {{"objectId", "cmd_gone"}}), nullptr)
      << "not indexed: still unaliased";
  EXPECT_EQ(ok("list_aliases"), json::array());
}

// Aliases live in a state of their own. Deleting one item takes its alias along, but a reset of
// the whole index leaves them alone.
TEST_F(IndexCommandsTest, ResetKeepsAliases) {
  ok("index_item", {{"item", command_record("cmd_a")}});
  ok("set_alias",
     {{"objectId", "cmd_a"}, {"alias", "aa"}, {"itemName", "A"}, {"itemType", "command"}});
  EXPECT_EQ(ok("reset_search_index"), nullptr);
  EXPECT_EQ(ids(), json::array());
  EXPECT_EQ(ok("list_aliases").size(), 1u);
}

TEST_F(IndexCommandsTest, SyncAddsRefreshesAndRemovesButNeverOwnedCommands) {
  // "cmd_e_gone" is the one entry the sync may remove. The dynamic command, the window layout, the
  // portal and the application are missing from the sync's list too, but it does not own them.
  ok("batch_index_items",
     {{"items",
       {command_record("cmd_e_kept", 4), command_record("cmd_e_gone"),
        command_record("cmd_e_dyn_x"), command_record("cmd_window-management_layout_1"),
        command_record("cmd_portals_p1"), command_record("app_x")}}});
  ok("update_command_metadata",
     {{"input", {{"commandObjectId", "cmd_e_kept"}, {"subtitle", "sub"}}}});
  // Only name, extension name and icon are new here. The launches and the subtitle are not part of
  // the record and must survive the refresh.
  json kept = sync_record("cmd_e_kept", "Renamed");
  kept["extensionName"] = "Ext";
  kept["icon"] = "icon:star";
  const json result = ok("sync_command_index", {{"commands", {kept, sync_record("cmd_e_new")}}});
  // The total counts commands only: kept, dyn_x, layout_1, p1 and new make 5, and "app_x" is left
  // out.
  EXPECT_EQ(result, (json{{"added", 1}, {"removed", 1}, {"total", 5}}));
  EXPECT_EQ(result.dump(), R"({"added":1,"removed":1,"total":5})");
  const json items = ok("get_indexed_items");
  std::vector<std::string> order;
  for (const auto& item : items) order.push_back(item["id"]);
  EXPECT_EQ(order,
            (std::vector<std::string>{"cmd_e_kept", "cmd_e_dyn_x", "cmd_window-management_layout_1",
                                      "cmd_portals_p1", "app_x", "cmd_e_new"}));
  EXPECT_EQ(items[0]["name"], "Renamed");
  EXPECT_EQ(items[0]["icon"], "icon:star");
  EXPECT_EQ(items[0]["usageCount"], 4) << "what the index learned stays";
  EXPECT_EQ(items[0]["subtitle"], "sub");
  // "cmd_e_new" belongs to the same extension but brings no extension name, and that does not
  // erase the one given by "cmd_e_kept".
  EXPECT_EQ(*search_->extension_names(), (search_engine::ExtensionNames{{"e", "Ext"}}));

  // An empty list is a valid sync: it removes the two commands the sync owns, kept and new, and
  // leaves the three others.
  const json empty = ok("sync_command_index", {{"commands", json::array()}});
  EXPECT_EQ(empty, (json{{"added", 0}, {"removed", 2}, {"total", 3}}));
  EXPECT_TRUE(search_->extension_names()->empty());
}

TEST_F(IndexCommandsTest, SyncRefusesIdsWithoutTheCommandPrefix) {
  ok("index_item", {{"item", command_record("cmd_a")}});
  const json refusal = refused("sync_command_index", {{"commands", {sync_record("x_a")}}});
  EXPECT_EQ(refusal["kind"], "validation_failure");
  EXPECT_EQ(ids(), (json{"cmd_a"})) << "nothing changed";
  // The record has an id but no name, so it fails while the arguments are read. That refusal is a
  // bare string, where the one above is an object with a kind.
  const json bad_record = refused("sync_command_index", {{"commands", {{{"id", "cmd_b"}}}}});
  EXPECT_TRUE(bad_record.is_string()) << "refused by the argument reader";
}

TEST_F(IndexCommandsTest, SyncPrunesOnlyCommandAliases) {
  ok("batch_index_items", {{"items", {command_record("cmd_e_a"), command_record("cmd_e_b")}}});
  // The three aliases share the item type "x", so only the id can tell a command's alias from the
  // application's. The application is not indexed either, yet its alias has to stay.
  for (const auto& [id, alias] : std::vector<std::pair<std::string, std::string>>{
           {"cmd_e_a", "aa"}, {"cmd_e_b", "bb"}, {"app_not_indexed_yet", "cc"}}) {
    ok("set_alias", {{"objectId", id}, {"alias", alias}, {"itemName", id}, {"itemType", "x"}});
  }
  ok("sync_command_index", {{"commands", {sync_record("cmd_e_a")}}});
  std::set<std::string> left;
  for (const auto& alias : ok("list_aliases")) left.insert(alias["alias"]);
  EXPECT_EQ(left, (std::set<std::string>{"aa", "cc"}));
}

// A batch indexed while a sync runs must not leave one id twice.
TEST_F(IndexCommandsTest, ConcurrentSyncAndBatchKeepIdsUnique) {
  // Both threads work on the same 50 ids. If a sync looked for missing ids and added them in two
  // separate steps, a batch could slip the same id in between.
  json records = json::array();
  json batch = json::array();
  for (int i = 0; i < 50; ++i) {
    records.push_back(sync_record("cmd_e_" + std::to_string(i)));
    batch.push_back(command_record("cmd_e_" + std::to_string(i)));
  }
  std::thread syncing([&] {
    for (int i = 0; i < 10; ++i) ok("sync_command_index", {{"commands", records}});
  });
  for (int i = 0; i < 10; ++i) ok("batch_index_items", {{"items", batch}});
  // The count is read after the join; before it, a sync could still be changing the list.
  syncing.join();
  EXPECT_EQ(ok("get_indexed_items").size(), 50u);
}

// Stands in for the walkthrough and answers whatever the test last put in `next`. The answer is
// not used up by a call, so it holds until the test changes it.
class ScriptedWalkthrough : public search_engine::WalkthroughHooks {
 public:
  void set_probe(std::string_view name, std::uint32_t value) override {
    probes[std::string(name)] = value;
  }
  Completed on_item_launched(std::string_view) override { return next; }
  Completed evaluate() override { return next; }
  Expected<json, AppError> snapshot() override { return json{{"tasks", json::array()}}; }

  // Holds either the names of the tasks just completed or an error. It starts as an empty list,
  // which means nothing was completed.
  Completed next = std::vector<std::string>{};
  std::map<std::string, std::uint32_t> probes;
};

TEST_F(IndexCommandsTest, LaunchesAndFavouritesFeedTheWalkthrough) {
  auto walkthrough = std::make_shared<ScriptedWalkthrough>();
  // The interface is named explicitly; left to deduction, the state would be registered under the
  // test's own class.
  state.manage<search_engine::WalkthroughHooks>(walkthrough);
  auto bus = std::make_shared<host::EventBus>();
  state.manage(bus);
  std::vector<std::string> events;
  auto listening =
      bus->listen("kelvo:walkthrough:changed",
                  [&](const std::string& name, const json&) { events.push_back(name); });
  ok("index_item", {{"item", command_record("cmd_a")}});

  ok("record_item_usage", {{"objectId", "cmd_a"}});
  EXPECT_TRUE(events.empty()) << "no task completed";
  walkthrough->next = std::vector<std::string>{"task-1", "task-2"};
  ok("record_item_usage", {{"objectId", "cmd_a"}});
  EXPECT_EQ(events.size(), 1u) << "one event for two tasks";
  // The launch itself must still succeed when the walkthrough fails, and no event is sent for it.
  walkthrough->next = Unexpected(AppError::database("locked"));
  EXPECT_EQ(ok("record_item_usage", {{"objectId", "cmd_a"}}), nullptr)
      << "a failure is a warning only";
  EXPECT_EQ(events.size(), 1u);

  // Setting a favourite also reports the number of marks, here 1, as a probe, and the completed
  // task brings the second event.
  walkthrough->next = std::vector<std::string>{"fav"};
  EXPECT_EQ(ok("set_item_favorite", {{"objectId", "cmd_a"}, {"favorite", true}}), true);
  EXPECT_EQ(walkthrough->probes["favorites.count"], 1u);
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
}  // namespace kelvo::search_engine
