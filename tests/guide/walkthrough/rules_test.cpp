// The completion rules against launch histories and probe values: the edge
// cases of satisfaction and progress as one table, the saturating history
// with its union of days, and the one glob dialect the targets use.

#include <gtest/gtest.h>

#include "rules.h"

namespace kelvo::walkthrough {
namespace {

using extension_manifest::CountRule;
using extension_manifest::LaunchRule;
using extension_manifest::ManualRule;
using extension_manifest::StateRule;
constexpr auto Launches = ProgressUnit::Launches;
constexpr auto Days = ProgressUnit::Days;
constexpr auto Items = ProgressUnit::Items;

TEST(WalkthroughRulesTest, SatisfactionAndProgressFollowTheRule) {
  struct Case {
    const char* name;
    CompletionRule rule;
    std::vector<HistoryRow> rows;
    Probes probes;
    bool satisfied;
    std::optional<TaskProgress> progress;
  };
  const std::string clip = "cmd_clipboard-history_*";
  const Case cases[] = {
      {"launch, nothing matching",
       LaunchRule{"cmd_a"},
       {{"cmd_b", "2026-01-01", 3}},
       {},
       false,
       TaskProgress{0, 1, Launches}},
      {"launch, one matching row",
       LaunchRule{"cmd_a"},
       {{"cmd_a", "2026-01-01", 1}},
       {},
       true,
       TaskProgress{1, 1, Launches}},
      {"clipboard habit, two commands one day",
       CountRule{clip, {}, 3u},
       {{"cmd_clipboard-history_open", "2026-01-01", 2},
        {"cmd_clipboard-history_paste", "2026-01-01", 1}},
       {},
       false,
       TaskProgress{1, 3, Days}},
      {"clipboard habit, three days",
       CountRule{clip, {}, 3u},
       {{"cmd_clipboard-history_open", "2026-01-01", 1},
        {"cmd_clipboard-history_paste", "2026-01-02", 1},
        {"cmd_clipboard-history_open", "2026-01-03", 1}},
       {},
       true,
       TaskProgress{3, 3, Days}},
      {"5 of 5 launches, 1 of 2 days",
       CountRule{"x", 5u, 2u},
       {{"x", "d1", 5}},
       {},
       false,
       TaskProgress{1, 2, Days}},
      {"2 of 5 launches, 2 of 2 days",
       CountRule{"x", 5u, 2u},
       {{"x", "d1", 1}, {"x", "d2", 1}},
       {},
       false,
       TaskProgress{2, 5, Launches}},
      {"a tie goes to days",
       CountRule{"x", 4u, 2u},
       {{"x", "d1", 2}},
       {},
       false,
       TaskProgress{1, 2, Days}},
      {"times 0 counts as 1, still launches",
       CountRule{"x", 0u, {}},
       {{"x", "d1", 1}},
       {},
       true,
       TaskProgress{1, 1, Launches}},
      {"neither count, before a launch",
       CountRule{"x", {}, {}},
       {},
       {},
       false,
       TaskProgress{0, 1, Days}},
      {"neither count, after a launch",
       CountRule{"x", {}, {}},
       {{"x", "d1", 1}},
       {},
       true,
       TaskProgress{1, 1, Days}},
      {"a row of count 0 adds a day, no launch: the launches lag",
       CountRule{"x", {}, {}},
       {{"x", "d1", 0}},
       {},
       false,
       TaskProgress{0, 1, Launches}},
      {"state without atLeast needs 1",
       StateRule{"p", {}},
       {},
       {{"p", 1}},
       true,
       TaskProgress{1, 1, Items}},
      {"state atLeast 0 needs 1",
       StateRule{"p", 0u},
       {},
       {{"p", 0}},
       false,
       TaskProgress{0, 1, Items}},
      {"state 7 against 3", StateRule{"p", 3u}, {}, {{"p", 7}}, true, TaskProgress{3, 3, Items}},
      {"state on an unknown probe",
       StateRule{"q", 2u},
       {},
       {{"p", 9}},
       false,
       TaskProgress{0, 2, Items}},
      {"manual never", ManualRule{}, {{"x", "d1", 9}}, {{"p", 9}}, false, std::nullopt},
      {"an unclosed class matches nothing",
       LaunchRule{"cmd_[a"},
       {{"cmd_[a", "d1", 1}},
       {},
       false,
       TaskProgress{0, 1, Launches}},
      {"an unclosed brace matches nothing",
       LaunchRule{"cmd_{a"},
       {{"cmd_{a", "d1", 1}},
       {},
       false,
       TaskProgress{0, 1, Launches}},
      {"capitals are another id",
       LaunchRule{"CMD_A"},
       {{"cmd_a", "d1", 1}},
       {},
       false,
       TaskProgress{0, 1, Launches}},
  };
  for (const auto& c : cases) {
    const auto history = LaunchHistory::from_rows(c.rows);
    EXPECT_EQ(is_satisfied(c.rule, history, c.probes), c.satisfied) << c.name;
    EXPECT_EQ(progress_for(c.rule, history, c.probes), c.progress) << c.name;
  }
}

TEST(WalkthroughRulesTest, CountsSaturateAndDaysAreAUnionOverMatchingItems) {
  auto history = LaunchHistory::from_rows({{"cmd_a", "d1", 4294967295u},
                                           {"cmd_a", "d2", 1},
                                           {"cmd_b", "d2", 4294967295u},
                                           {"other", "d3", 1}});
  EXPECT_EQ(history.totals_matching("cmd_a"), std::make_pair(4294967295u, 2u));
  EXPECT_EQ(history.totals_matching("cmd_*"), std::make_pair(4294967295u, 2u));
  EXPECT_EQ(history.totals_matching("*"), std::make_pair(4294967295u, 3u));
}

TEST(WalkthroughRulesTest, TargetsMatchWholeIdsInOneDialect) {
  struct Case {
    const char* pattern;
    const char* id;
    bool matches;
  };
  const Case cases[] = {
      {"cmd_agents_*", "cmd_agents_ask", true},
      {"cmd_agents_*", "xcmd_agents_ask", false},
      {"cmd_*", "cmd_a/b/c", true},
      {"cmd_?", "cmd_/", true},
      {"cmd_{a,b}", "cmd_b", true},
      {"cmd_[a-c]x", "cmd_bx", true},
      {"cmd_[!a-c]x", "cmd_bx", false},
      {"cmd_\\*", "cmd_*", true},
      {"cmd_\\*", "cmd_a", false},
      {"cmd_a", "cmd_a_more", false},
  };
  for (const auto& c : cases) {
    const auto glob = compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.id), c.matches) << c.pattern << " on " << c.id;
  }
  for (const char* refused : {"cmd_[z-a]", "cmd_[a", "cmd_{a,b", "cmd_\\"})
    EXPECT_FALSE(compile(refused)) << refused;
}

TEST(WalkthroughRulesTest, HostilePatternsEndQuickly) {
  std::string stars;
  for (int i = 0; i < 2000; ++i) stars += "*a";
  const std::string id(5000, 'a');
  auto history = LaunchHistory::from_rows({{id, "d1", 1}});
  EXPECT_EQ(history.totals_matching(stars + "b").first, 0u);
  std::string braces;
  for (int i = 0; i < 20; ++i) braces += "{a,b}";
  EXPECT_EQ(history.totals_matching(braces).first, 0u) << "refused or not matching, never a hang";
}

}  // namespace
}  // namespace kelvo::walkthrough
