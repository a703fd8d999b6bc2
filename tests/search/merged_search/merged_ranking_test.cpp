// The merged ranking: empty-query, scoped and ranked merges, filler rows,
// duplicates, disabled rows and the cut.

#include "kelvo/base/json.h"

#include "search_fixture.h"

namespace kelvo::search_engine {
namespace {

using namespace testing_support;
using search::ExternalSearchResult;

ExternalSearchResult external(std::string id, std::string name, float score = 0.5f,
                              std::optional<std::string> extension = std::nullopt,
                              bool top = false) {
  ExternalSearchResult row;
  row.object_id = std::move(id);
  row.name = std::move(name);
  row.result_type = "command";
  row.score = score;
  row.extension_id = std::move(extension);
  if (top) row.priority = search::ResultPriority::Top;
  return row;
}

class MergedRankingTest : public SearchFixture {
 protected:
  Rows merged(std::string_view query, std::vector<ExternalSearchResult> externals,
              std::uint32_t min_results = 0, std::vector<std::string> disabled_extensions = {},
              std::unordered_set<std::string> disabled_apps = {}) {
    const DisabledRows disabled{disabled_apps, disabled_extensions};
    auto rows =
        state_->merged_search_filtered(query, std::move(externals), min_results, disabled, kNow);
    EXPECT_TRUE(rows) << query;
    return rows ? *rows : Rows{};
  }
};

TEST_F(MergedRankingTest, EmptyQueryPutsTopRowsFirstAndOthersLast) {
  state({command("cmd_a", "Alpha", "e", 3), command("cmd_b", "Beta", "e", 2)});
  const Rows rows =
      merged("  ",
             {external("x_tail", "Tail"), external("cmd_a", "Top A", 0.5f, std::nullopt, true),
              external("cmd_b", "Dup B")},
             50);
  // The top row shadows the local cmd_a; the later cmd_b duplicate goes.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"cmd_a", "cmd_b", "x_tail"}));
  EXPECT_EQ(rows[0].tier, 0);
  EXPECT_EQ(rows[0].name, "Top A");
  EXPECT_FLOAT_EQ(rows[1].score, 1.0f) << "local scores are capped at 1";
  EXPECT_EQ(rows[2].tier, 6);
  EXPECT_FLOAT_EQ(rows[2].score, 0.5f);
}

TEST_F(MergedRankingTest, ScopedMergeKeepsExternalRowsOfTheScope) {
  state({command("cmd_c", "Start", "clock", 1)}, {}, {{"clock", "Clock"}, {"other", "Other"}});
  const std::vector<ExternalSearchResult> rows = {
      external("r_own", "Lap", 0.5f, "clock"),
      external("r_named", "clock face", 0.5f, "other"),
      external("r_none", "clock", 0.5f),
  };
  // The scope equals a display name: only that extension's rows stay.
  EXPECT_EQ(ids(merged("@clock", rows)), (std::vector<std::string>{"cmd_c", "r_own"}));
  // A bare "@" keeps every row, tier 1, after the local rows.
  const Rows bare = merged("@ ", rows);
  EXPECT_EQ(ids(bare), (std::vector<std::string>{"cmd_c", "r_own", "r_named", "r_none"}));
  for (const Row& row : bare) EXPECT_EQ(row.tier, 1);
  // No exact name: ids, display names, names and descriptions contain the scope.
  EXPECT_EQ(ids(merged("@cloc", rows)),
            (std::vector<std::string>{"cmd_c", "r_own", "r_named", "r_none"}));
}

TEST_F(MergedRankingTest, RankedMergeSortsByTierThenFillsUp) {
  ItemList items = {command("cmd_brew", "Brew", "coffee"),
                    command("cmd_bru", "Brewery Map", "maps"),
                    command("cmd_used", "Used Often", "e", 9)};
  for (int i = 0; i < 30; ++i) items.push_back(command("cmd_f" + std::to_string(i), "F", "e"));
  state(std::move(items), {}, {{"coffee", "Coffee"}});

  // "brew" is an exact title of cmd_brew, a prefix of cmd_bru's.
  Rows rows = merged("brew", {external("x_brew", "Brew", 0.5f)}, 10);
  ASSERT_GE(rows.size(), 10u);
  EXPECT_EQ(ids(rows)[0], "cmd_brew");
  EXPECT_EQ(ids(rows)[1], "x_brew") << "equal keys: the local row first";
  EXPECT_EQ(ids(rows)[2], "cmd_bru");
  EXPECT_EQ(rows[0].tier, 1);
  EXPECT_EQ(rows[2].tier, 2);
  // Filler: the empty query's rows not listed by id or name, score -1.
  EXPECT_EQ(rows[3].object_id, "cmd_used");
  for (std::size_t i = 3; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].score, -1.0f);
    EXPECT_EQ(rows[i].tier, 6);
  }
  EXPECT_EQ(ids(rows),
            (std::vector<std::string>{"cmd_brew", "x_brew", "cmd_bru", "cmd_used", "cmd_f0",
                                      "cmd_f1", "cmd_f2", "cmd_f3", "cmd_f4", "cmd_f5"}));

  EXPECT_EQ(merged("brew", {}, 0).size(), 2u) << "no filling below a minimum of 0";
  EXPECT_EQ(merged("brew", {}, 50).size(), 20u) << "the cut still holds";

  // The leading word names Coffee: "brew" against "Brew" is an exact title.
  rows = merged("coffee brew", {});
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].object_id, "cmd_brew");
  EXPECT_EQ(rows[0].tier, 1);
}

TEST_F(MergedRankingTest, LocalScoresAreScaledExternalScoresKept) {
  state({command("cmd_a", "Alpha", "e")});
  const Rows rows = merged("alpha", {external("x", "Alphabet", 0.25f)});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_LE(rows[0].score, 1.0f);
  EXPECT_GT(rows[0].score, 0.0f);
  EXPECT_FLOAT_EQ(rows[1].score, 0.25f);
}

TEST_F(MergedRankingTest, DisabledRowsGoBeforeOrAfterDeduplicationByMode) {
  state({application("app_x", "Xylo", "/opt/Xylo.app", 2), command("cmd_y", "Xylo Tool", "off")});
  const std::unordered_set<std::string> off_apps = {"app_x"};
  // Ranked: the disabled best duplicate takes the other occurrence with it.
  const Rows ranked =
      merged("xylo", {external("app_x", "Xylo other", 0.9f, "ext")}, 0, {"off"}, off_apps);
  EXPECT_TRUE(ranked.empty());
  // Empty query: the disabled local row goes first, so the duplicate stays.
  const Rows empty = merged("", {external("app_x", "Xylo other", 0.9f, "ext")}, 0, {}, off_apps);
  EXPECT_EQ(ids(empty), (std::vector<std::string>{"cmd_y", "app_x"}));
  EXPECT_EQ(empty[1].name, "Xylo other");
  // Another case of "application" is not an application row.
  ExternalSearchResult capital = external("app_x", "Xylo", 0.5f);
  capital.result_type = "Application";
  EXPECT_EQ(ids(merged("@", {capital}, 0, {}, off_apps)),
            (std::vector<std::string>{"cmd_y", "app_x"}));
}

TEST_F(MergedRankingTest, RepeatedIdsRankAlikeWithAndWithoutTheCaches) {
  // A row of the earlier item keeps its own title while the later item gives
  // the keywords and frecency; the prepared texts must not mix the two.
  state(
      {command("dup", "Brew Coffee", "ext.coffee", 1), command("dup", "Zebra Tool", "ext.zebra", 5),
       command("cmd_b", "Brew Beans", "ext.coffee"), application("app_z", "Zest", "/opt/Zest.app")},
      {}, {{"ext.coffee", "Coffee"}, {"ext.zebra", "Zebra Stripes"}});
  for (const std::string query : {"brew", "coffee brew", "zebra", "stripes", "ze", "tool"}) {
    const kelvo::Json cached = merged(query, {external("ext_1", "Brew Extra")}, 3);
    state_->set_query_caches(false);
    const kelvo::Json plain = merged(query, {external("ext_1", "Brew Extra")}, 3);
    state_->set_query_caches(true);
    EXPECT_EQ(cached, plain) << query;
  }
}

TEST_F(MergedRankingTest, ManyExternalRowsAreCutTo20) {
  state({});
  std::vector<ExternalSearchResult> rows;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 100000; ++i) rows.push_back(external("x" + std::to_string(i), "Row"));
#pragma GCC diagnostic pop
  EXPECT_EQ(merged("row", rows, UINT32_MAX).size(), 20u);
}

}  // namespace
}  // namespace kelvo::search_engine
