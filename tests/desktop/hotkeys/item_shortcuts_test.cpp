// The stored item hotkeys through the three commands, with the sqlite3 shell
// as the independent reader and writer of the table: the replacements of an
// upsert, the reply's shape, the argument's two forms, the change event, and
// rows that cannot be read.

#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/host/managed_state.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_cli.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

using json = kelvo::Json;

class ItemShortcutsTest : public ::testing::Test {
 protected:
  std::string sql(const std::string& statement) {
    return sqlite3_cli(app_.app().state().try_get<storage::DataStore>()->path(), statement);
  }
  json binding(const std::string& id, const std::string& object_id, double created_at) {
    return {{"id", id},
            {"objectId", object_id},
            {"itemName", "Item " + object_id},
            {"itemType", "command"},
            {"shortcut", "Alt+K"},
            {"createdAt", created_at}};
  }
  void upsert(const json& shortcut) { app_.ok("shortcut_upsert", {{"shortcut", shortcut}}); }
  // The "shortcuts:changed" events since the last call.
  std::size_t changes() {
    const auto events = app_.page("main").take_events();
    return std::count_if(events.begin(), events.end(),
                         [](const RecordedEvent& e) { return e.name == "shortcuts:changed"; });
  }

  TestApp app_;
};

TEST_F(ItemShortcutsTest, UpsertReplacesByIdAndByObjectId) {
  changes();
  upsert(binding("b1", "app.one", 1));
  upsert(binding("b2", "app.two", 2));
  upsert(binding("b3", "app.one", 3));  // the item's newer binding, under another id
  EXPECT_EQ(sql("SELECT id, object_id FROM shortcuts ORDER BY id;"), "b2|app.two\nb3|app.one\n");
  upsert(binding("b2", "app.three", 4));  // the same id for another item
  EXPECT_EQ(sql("SELECT id, object_id FROM shortcuts ORDER BY id;"), "b2|app.three\nb3|app.one\n");
  EXPECT_EQ(app_.page("main").events_named("shortcuts:changed").size(), 4U);
  const json all = app_.ok("shortcut_get_all");
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0].dump(), R"({"id":"b2","objectId":"app.three","itemName":"Item app.three",)"
                           R"("itemType":"command","shortcut":"Alt+K","createdAt":4.0})");
  EXPECT_EQ(all[1]["id"], "b3");
}

TEST_F(ItemShortcutsTest, OptionalKeysAndTheArrayForm) {
  json full = binding("b1", "app.one", 7);
  full["itemPath"] = "/usr/share/applications/one.desktop";
  full["itemIcon"] = "icon:one";
  full["somethingElse"] = true;
  upsert(full);
  upsert(json::array({"b2", "app.two", "Two", "application", nullptr, nullptr, "F5", 5}));
  EXPECT_EQ(sql("SELECT id, typeof(item_path), typeof(item_icon), typeof(created_at) FROM "
                "shortcuts ORDER BY id;"),
            "b1|text|text|real\nb2|null|null|real\n");
  const json all = app_.ok("shortcut_get_all");
  EXPECT_EQ(all[0].dump(),
            R"({"id":"b1","objectId":"app.one","itemName":"Item app.one","itemType":"command",)"
            R"("itemPath":"/usr/share/applications/one.desktop","itemIcon":"icon:one",)"
            R"("shortcut":"Alt+K","createdAt":7.0})");
  EXPECT_FALSE(all[1].contains("itemPath"));
  EXPECT_FALSE(all[1].contains("itemIcon"));
}

TEST_F(ItemShortcutsTest, MalformedRecordsAreRefusedAndStoreNothing) {
  changes();
  json no_time = binding("b1", "app.one", 1);
  no_time.erase("createdAt");
  json texty_time = binding("b1", "app.one", 1);
  texty_time["createdAt"] = "1";
  for (const json& shortcut :
       {no_time, texty_time, json::array({"b1", "app.one"}), json("b1"), json(nullptr)})
    app_.refused("shortcut_upsert", {{"shortcut", shortcut}});
  EXPECT_EQ(sql("SELECT COUNT(*) FROM shortcuts;"), "0\n");
  EXPECT_EQ(changes(), 0U);
}

TEST_F(ItemShortcutsTest, RemoveSucceedsForAnUnknownItemAndTellsTheChange) {
  upsert(binding("b1", "app.one", 1));
  changes();
  app_.ok("shortcut_remove", {{"objectId", "app.missing"}});
  app_.ok("shortcut_remove", {{"objectId", "app.one"}});
  EXPECT_EQ(app_.page("main").events_named("shortcuts:changed").size(), 2U);
  EXPECT_EQ(app_.ok("shortcut_get_all"), json::array());
}

TEST_F(ItemShortcutsTest, AFailedInsertKeepsTheItemsOlderBinding) {
  upsert(binding("b1", "app.one", 1));
  sql("CREATE TRIGGER refuse_boom BEFORE INSERT ON shortcuts WHEN NEW.item_name = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'no boom'); END;");
  changes();
  json boom = binding("b2", "app.one", 2);
  boom["itemName"] = "boom";
  const json error = app_.refused("shortcut_upsert", {{"shortcut", boom}});
  EXPECT_NE(error.dump().find("Failed to upsert shortcut: "), std::string::npos) << error.dump();
  EXPECT_EQ(sql("SELECT id FROM shortcuts;"), "b1\n");
  EXPECT_EQ(changes(), 0U);
}

TEST_F(ItemShortcutsTest, UnreadableRowsAreSkippedAndTheRestListed) {
  upsert(binding("b1", "app.one", 1));
  sql("INSERT INTO shortcuts (id, object_id, item_name, item_type, shortcut, created_at) "
      "VALUES ('bad-time', 'app.two', 'Two', 'command', 'Alt+J', 'soon'), "
      "('bad-name', 'app.three', x'00ff', 'command', 'Alt+L', 3), "
      "('int-time', 'app.four', 'Four', 'command', 'Alt+M', 9);");
  const json all = app_.ok("shortcut_get_all");
  ASSERT_EQ(all.size(), 2U) << all.dump();
  EXPECT_EQ(all[0]["id"], "int-time");
  EXPECT_EQ(all[0]["createdAt"], 9.0);
  EXPECT_EQ(all[1]["id"], "b1");
}

}  // namespace
}  // namespace kelvo::testing
