/*
 * Checks how typed aliases are normalised, how the alias state keeps its memory and the
 * item_aliases table in agreement, and how commands report the outcome. An alias is first trimmed,
 * lower-cased and validated, then set for one item, with a clash reported as a Conflict. The state
 * tests look at both sides: through AliasState and through a separate SQLite client on the same
 * database file. That client also plants rows the state has not seen, which count as known only
 * after a reload. The command tests send JSON through the router and expect refusals as plain
 * strings.
 */
#include "kelvo/aliases/alias_state.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "command_fixture.h"
#include "kelvo/aliases/commands.h"
#include "sqlite_cli.h"
#include "temp_directory.h"

namespace kelvo::aliases {
namespace {

using json = kelvo::Json;
using testing::sqlite3_cli;

TEST(ValidateAliasTest, Cases) {
  struct Case {
    std::string typed;
    std::optional<std::string> normalized;
    // Read only when normalized is empty, so the accepted cases can leave it out.
    AliasError::Variant error = AliasError::Variant::Empty;
  };
  // The limit is ten characters: "abcdefghij" passes and one more letter is TooLong. Length is
  // judged before content, as "abcde-ghijk" has eleven characters and a hyphen yet reports
  // TooLong, while "a-b" reports InvalidChars. Trimming covers the wide space U+3000, so blanks
  // alone count as Empty. Letters outside ASCII are refused, not converted.
  const Case cases[] = {
      {"  GH  ", "gh"},
      {"Gh1", "gh1"},
      {"abcdefghij", "abcdefghij"},
      {"abcdefghijk", std::nullopt, AliasError::Variant::TooLong},
      {"abcde-ghijk", std::nullopt, AliasError::Variant::TooLong},
      {"a-b", std::nullopt, AliasError::Variant::InvalidChars},
      {"a b", std::nullopt, AliasError::Variant::InvalidChars},
      {"café", std::nullopt, AliasError::Variant::InvalidChars},
      {"", std::nullopt, AliasError::Variant::Empty},
      {" \t\u3000", std::nullopt, AliasError::Variant::Empty},
      {"ÉCOLE", std::nullopt, AliasError::Variant::InvalidChars},
      {std::string(100000, 'x'), std::nullopt, AliasError::Variant::TooLong},
  };
  for (const auto& c : cases) {
    auto result = validate_alias(c.typed);
    if (c.normalized) {
      ASSERT_TRUE(result) << c.typed;
      EXPECT_EQ(*result, *c.normalized);
    } else {
      ASSERT_FALSE(result) << c.typed;
      EXPECT_EQ(result.error().variant(), c.error) << c.typed;
    }
  }
  EXPECT_EQ(AliasError::too_long().message(), "alias must be at most 10 characters");
}

// Gives each test its own database. dir_ is declared before store_ because the store is opened
// inside it, and members are destroyed in reverse, so the store closes before its directory goes.
class AliasStateTest : public ::testing::Test {
 protected:
  AliasStateTest() : store_(*storage::DataStore::initialize(dir_.path())) { reload(); }

  // Builds a new state from the same store, which drops what was in memory and takes in rows
  // written behind its back.
  void reload() { aliases_ = *AliasState::new_with_db(store_); }
  // Goes through the database file and not through AliasState, so it shows what was really written
  // and can insert rows that memory knows nothing about.
  std::string sql(const std::string& statement) const {
    return sqlite3_cli(dir_ / "kelvo_data.db", statement);
  }
  // Stores the item under the name "Name <id>", which the conflict messages later quote. A failure
  // is recorded but does not stop the test; the caller then gets an empty ItemAlias.
  ItemAlias set(const std::string& id, const std::string& alias, std::int64_t at = 1) {
    auto set = aliases_->set_alias(id, alias, "Name " + id, "command", at);
    EXPECT_TRUE(set) << set.error().message();
    return set ? *set : ItemAlias{};
  }

  testing::TempDir dir_;
  storage::DataStore store_;
  std::shared_ptr<AliasState> aliases_;
};

TEST_F(AliasStateTest, OneAliasPerItemAndOneItemPerAlias) {
  set("cmd_a", " GH ");
  set("cmd_a", "gx", 2);
  EXPECT_EQ(*aliases_->lookup_alias_for("cmd_a"), "gx");
  // Setting a second alias replaces the first, which must be free again in memory, while the table
  // keeps a single row for the item.
  EXPECT_FALSE(aliases_->find_by_alias("gh")->has_value());
  EXPECT_EQ(sql("SELECT object_id, alias, created_at FROM item_aliases;"), "cmd_a|gx|2\n");
  // Upper case does not get round the conflict: "GX" is normalised to "gx" before the comparison,
  // and the message names the item that holds it.
  auto taken = aliases_->set_alias("cmd_b", "GX", "B", "command", 3);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "alias 'gx' is already used by 'Name cmd_a'");
  set("cmd_a", "gx", 4);  // again for its own item: refreshed
  EXPECT_EQ(sql("SELECT created_at FROM item_aliases;"), "4\n");
  EXPECT_EQ((*aliases_->find_by_alias("  Gx "))->object_id, "cmd_a");
  EXPECT_FALSE(aliases_->lookup_alias_for("CMD_A")->has_value()) << "ids are exact";
}

TEST_F(AliasStateTest, TheTableDecidesAConflictMemoryDoesNotKnow) {
  // Inserted after the state was loaded, so memory has no "zz" and only the table can refuse it.
  sql("INSERT INTO item_aliases VALUES ('cmd_other', 'zz', 'Other', 'command', 1);");
  auto taken = aliases_->set_alias("cmd_a", "zz", "A", "command", 2);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "alias 'zz' is already used by 'Other'");
  // A refusal by the table must leave memory unchanged, or the item would appear to own an alias
  // that was never stored.
  EXPECT_FALSE(aliases_->lookup_alias_for("cmd_a")->has_value());
}

TEST_F(AliasStateTest, UnreadableRowsAreSkippedAndStay) {
  // One good row, one with a NULL id and one whose name is a blob. A bad row must neither stop the
  // load nor be deleted by it.
  sql("INSERT INTO item_aliases VALUES ('cmd_ok', 'ok', 'Ok', 'command', 1);"
      "INSERT INTO item_aliases VALUES (NULL, 'nn', 'Null', 'command', 1);"
      "INSERT INTO item_aliases VALUES ('cmd_blob', 'bb', X'00', 'command', 1);");
  reload();
  ASSERT_TRUE(aliases_);
  EXPECT_EQ(aliases_->list_all()->size(), 1u);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM item_aliases;"), "3\n");
}

TEST_F(AliasStateTest, UnsetFindConflictAndList) {
  set("cmd_a", "aa", 10);
  set("app_b", "bb", 30);
  set("cmd_c", "cc", 20);
  std::vector<std::string> order;
  // Held by name: a range-for over *list_all() would walk a destroyed temporary.
  const auto all = aliases_->list_all();
  ASSERT_TRUE(all);
  for (const auto& alias : *all) order.push_back(alias.alias);
  // The newest comes first: created at 30, 20 and 10 gives bb, cc, aa.
  EXPECT_EQ(order, (std::vector<std::string>{"bb", "cc", "aa"}));
  EXPECT_EQ((*aliases_->find_conflict("AA", std::nullopt))->object_id, "cmd_a");
  // An item does not conflict with its own alias, so it can be edited without a false warning.
  EXPECT_FALSE(aliases_->find_conflict("aa", std::string("cmd_a"))->has_value());
  // Text that could never be a valid alias reports no conflict instead of an error.
  EXPECT_FALSE(aliases_->find_conflict("a-very-long-one", std::nullopt)->has_value());
  ASSERT_TRUE(aliases_->unset_alias(" AA "));
  // Removing the same alias twice is an error the second time, and the message quotes it in
  // normalised form.
  auto missing = aliases_->unset_alias(" AA ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "alias not found for object id 'aa'");
}

TEST_F(AliasStateTest, PruneMigrateAndUnsetByItem) {
  set("cmd_a", "aa");
  set("cmd_b", "bb");
  set("app_c", "cc");
  EXPECT_EQ(*aliases_->prune_orphans({"cmd_a", "cmd_b", "app_c"}), 0u);
  // The predicate limits which ids may be pruned. cmd_b is not in the index and goes; app_c is not
  // there either, but it lacks the cmd_ prefix and stays.
  EXPECT_EQ(*aliases_->prune_orphans({"cmd_a"},
                                     [](std::string_view id) { return id.starts_with("cmd_"); }),
            1u);
  EXPECT_EQ(sql("SELECT alias FROM item_aliases ORDER BY alias;"), "aa\ncc\n");
  // Moving an id to itself, or moving one that has no alias, succeeds with false: nothing was
  // changed. A target that already has an alias is an error, as seen below.
  EXPECT_FALSE(*aliases_->migrate_object_id("cmd_a", "cmd_a"));
  EXPECT_FALSE(*aliases_->migrate_object_id("cmd_none", "cmd_x"));
  EXPECT_TRUE(*aliases_->migrate_object_id("cmd_a", "cmd_a2"));
  EXPECT_EQ(*aliases_->lookup_alias_for("cmd_a2"), "aa");
  EXPECT_FALSE(aliases_->migrate_object_id("cmd_a2", "app_c")) << "the new id has an alias already";
  ASSERT_TRUE(aliases_->unset_for_object_id("app_c"));
  // Unlike unset_alias, clearing an item that has no alias succeeds.
  ASSERT_TRUE(aliases_->unset_for_object_id("app_none"));
  // Only cmd_a2 is left by now, so the count is 1.
  EXPECT_EQ(*aliases_->prune_orphans({}), 1u) << "an empty index orphans all";
  EXPECT_EQ(sql("SELECT COUNT(*) FROM item_aliases;"), "0\n");
}

// Two items racing for one alias: one wins, the other gets the Conflict.
TEST_F(AliasStateTest, ARaceForOneAliasEndsInOneConflict) {
  // Each round uses a new alias and new ids, so rows from earlier rounds cannot decide the
  // outcome.
  for (int round = 0; round < 20; ++round) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string alias = "r" + std::to_string(round);
#pragma GCC diagnostic pop
    // Lets both threads go at the same moment, which makes an overlap of the two calls likely.
    std::barrier start(2);
    // Each thread fills only its own slot, and the slots are read after both joins, so they need
    // no lock. The optional stands for "not run yet".
    std::optional<Expected<ItemAlias, AliasError>> results[2];
    auto contender = [&](int i) {
      start.arrive_and_wait();
      results[i].emplace(
          aliases_->set_alias("cmd_" + std::to_string(round) + "_" + std::to_string(i), alias,
                              "Item " + std::to_string(i), "command", 1));
    };
    std::thread first(contender, 0);
    std::thread second(contender, 1);
    first.join();
    second.join();
    // The two must differ: both succeeding would break uniqueness, and both failing would leave
    // the alias with nobody.
    ASSERT_NE(results[0]->has_value(), results[1]->has_value()) << alias;
    const auto& loser = results[0]->has_value() ? *results[1] : *results[0];
    EXPECT_EQ(loser.error().variant(), AliasError::Variant::Conflict);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM item_aliases WHERE alias='" + alias + "';"), "1\n");
  }
}

// Puts an AliasState over a new database into the managed state and registers the alias commands,
// so that invoke() takes the route from JSON arguments to JSON reply.
class AliasCommandsTest : public testing::CommandFixture {
 protected:
  AliasCommandsTest() : store_(*storage::DataStore::initialize(dir_.path())) {
    state.manage(*AliasState::new_with_db(store_));
    router.add(aliases::kAliasCommands);
  }
  testing::TempDir dir_;
  storage::DataStore store_;
};

TEST_F(AliasCommandsTest, RepliesAndPlainStringErrors) {
  // Taken before the call, so the creation time the command sets, in milliseconds, cannot be
  // smaller.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto set = invoke(
      "set_alias",
      {{"objectId", "cmd_a"}, {"alias", " GH "}, {"itemName", "GitHub"}, {"itemType", "command"}});
  ASSERT_TRUE(set.ok) << *set.body;
  EXPECT_EQ((*set.body)["alias"], "gh");
  EXPECT_GE((*set.body)["createdAt"].get<std::int64_t>(), before);
  // Comparing the full text also catches an extra or missing field. createdAt is copied from the
  // reply because its value differs on each run.
  EXPECT_EQ(set.body->dump(), json({{"objectId", "cmd_a"},
                                    {"alias", "gh"},
                                    {"itemName", "GitHub"},
                                    {"itemType", "command"},
                                    {"createdAt", (*set.body)["createdAt"]}})
                                  .dump());
  auto refused =
      invoke("set_alias",
             {{"objectId", "cmd_b"}, {"alias", "gh"}, {"itemName", "B"}, {"itemType", "command"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(*refused.body, "alias 'gh' is already used by 'GitHub'");
  EXPECT_EQ(*invoke("find_alias_conflict", {{"alias", "GH"}}).body,
            (json{{"objectId", "cmd_a"}, {"itemName", "GitHub"}}));
  EXPECT_EQ(*invoke("find_alias_conflict", {{"alias", "gh"}, {"excludingObjectId", "cmd_a"}}).body,
            nullptr);
  // An explicit null for excludingObjectId means the same as leaving it out.
  EXPECT_EQ(*invoke("find_alias_conflict", {{"alias", "gh"}, {"excludingObjectId", nullptr}}).body,
            (json{{"objectId", "cmd_a"}, {"itemName", "GitHub"}}));

  // A confirmed reassignment is an unset followed by a set.
  EXPECT_EQ(*invoke("unset_alias", {{"alias", "gh"}}).body, nullptr);
  ASSERT_TRUE(
      invoke("set_alias",
             {{"objectId", "cmd_b"}, {"alias", "gh"}, {"itemName", "B"}, {"itemType", "command"}})
          .ok);
  const auto list = *invoke("list_aliases").body;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["objectId"], "cmd_b");
  auto missing = invoke("unset_alias", {{"alias", " ZZ "}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(*missing.body, "alias not found for object id 'zz'");
  // A number where text is expected is refused as a failed command and does not throw into the
  // caller.
  EXPECT_FALSE(invoke("set_alias", {{"objectId", "cmd_c"}, {"alias", 5}}).ok);
}

}  // namespace
}  // namespace kelvo::aliases
