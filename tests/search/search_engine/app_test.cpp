// The item index and aliases through the whole application: start-up builds
// them, and a restart on the same data finds what the first run saved.

#include <gtest/gtest.h>

#include "kelvo/platform/key_store_fake.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo {
namespace {

using json = kelvo::Json;
using testing::TestApp;
using testing::TestAppOptions;

// The name repeats the id, so a test can look for the id where the application shows a title.
json command(const std::string& id) {
  return {{"category", "command"}, {"id", id},       {"name", id},
          {"extension", "e"},      {"trigger", "t"}, {"type", "view"}};
}

json application(const std::string& id) {
  return {{"category", "application"}, {"id", id}, {"name", id}, {"path", "/opt/" + id}};
}

// Each start() builds a new application on the same directory and key store. Both belong to the
// fixture and outlive the applications, which is what makes a second start() a restart on the same
// data.
class SearchIndexAppTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> start() {
    TestAppOptions options;
    options.root = root_.path();
    options.key_store = key_store_;
    return std::make_unique<TestApp>(options);
  }
  // A refused command is a test failure, but the test goes on with a null value. Tests that expect
  // a refusal call invoke() themselves.
  static json ok(TestApp& app, const std::string& command, const json& args = json::object()) {
    auto reply = app.invoke("main", command, args);
    EXPECT_TRUE(reply) << command << ": " << reply.error();
    return reply ? *reply : json();
  }
  // The item type is sent as "command" for every id, app_x included. The pruning test still
  // expects app_x to be treated apart from the commands, so the kind cannot come from this field.
  static void alias(TestApp& app, const std::string& id, const std::string& alias) {
    ok(app, "set_alias",
       {{"objectId", id}, {"alias", alias}, {"itemName", id}, {"itemType", "command"}});
  }
  // A set, so the expectations don't depend on the order in which the aliases are listed.
  static std::set<std::string> aliases(TestApp& app) {
    std::set<std::string> names;
    for (const auto& record : ok(app, "list_aliases")) names.insert(record["alias"]);
    return names;
  }

  testing::TempDir root_;
  std::shared_ptr<platform::FakeKeyStore> key_store_ = std::make_shared<platform::FakeKeyStore>();
};

// The inner block destroys the first application before the second one opens the same data. The
// usage count of 1 comes from the single launch recorded before the save.
TEST_F(SearchIndexAppTest, ARestartFindsTheSavedIndexAndFavourites) {
  {
    auto app = start();
    ok(*app, "batch_index_items", {{"items", {command("cmd_a"), application("app_b")}}});
    EXPECT_EQ(ok(*app, "set_item_favorite", {{"objectId", "app_b"}, {"favorite", true}}), true);
    ok(*app, "record_item_usage", {{"objectId", "cmd_a"}});
    ok(*app, "save_search_index");
  }
  auto app = start();
  const json items = ok(*app, "get_indexed_items");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["usageCount"], 1);
  EXPECT_EQ(ok(*app, "set_item_favorite", {{"objectId", "app_b"}, {"favorite", false}}), true);
}

// Start-up prunes an alias only when the index could vouch for its kind:
// after a reset (no commands, no applications) every alias survives.
TEST_F(SearchIndexAppTest, StartUpPrunesOnlyKindsTheIndexHolds) {
  {
    auto app = start();
    ok(*app, "batch_index_items",
       {{"items", {command("cmd_kept"), command("cmd_gone"), application("app_x")}}});
    alias(*app, "cmd_kept", "kk");
    alias(*app, "cmd_gone", "gg");
    alias(*app, "app_x", "xx");
    alias(*app, "other_id", "oo");
    // Empties the index while the four aliases stay, so the next start has no command or
    // application to compare them with.
    ok(*app, "reset_search_index");
  }
  {
    auto app = start();
    EXPECT_EQ(aliases(*app), (std::set<std::string>{"kk", "gg", "xx"}))
        << "the other kind always prunes";
    // Now the index holds one command and still no application. At the next start "gg" goes, since
    // commands are present and cmd_gone is not among them, while "xx" stays for want of any
    // application.
    ok(*app, "batch_index_items", {{"items", {command("cmd_kept")}}});
  }
  auto app = start();
  EXPECT_EQ(aliases(*app), (std::set<std::string>{"kk", "xx"}));
}

TEST_F(SearchIndexAppTest, LaunchesReachTheUsageStatisticsWithTheirTitles) {
  auto app = start();
  ok(*app, "index_item", {{"item", command("cmd_a")}});
  ok(*app, "record_item_usage", {{"objectId", "cmd_a"}});
  // This id was never indexed. Its launch still counts towards the total of 2, but there is no
  // title to show, so its label is null.
  ok(*app, "record_item_usage", {{"objectId", "cmd_gone"}});
  ok(*app, "record_active_day");
  // The second call falls on a day already recorded, so activeDays stays at 1.
  ok(*app, "record_active_day");
  const json stats = ok(*app, "get_usage_stats");
  EXPECT_EQ(stats["activeDays"], 1);
  EXPECT_EQ(stats["totalLaunches"], 2);
  std::map<std::string, json> labels;
  for (const auto& row : stats["top"]) labels[row["id"]] = row["label"];
  EXPECT_EQ(labels["cmd_a"], "cmd_a");
  EXPECT_EQ(labels["cmd_gone"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "data" / "org.kelvo" / "usage.db"));
  auto refused = app->invoke("main", "send_pending_usage", {{"day", "2020-01-01"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "usage sharing is off");
}

}  // namespace
}  // namespace kelvo
