// The launch history the service reads, per item from the usage statistics'
// summary with days shared between items read only when a rule needs them,
// against the plain reading of every launch row: a random history changed by
// every kind of write (new rows, raised counts, overwritten counts, moved
// and deleted rows, rows becoming launches), a reopened file, and a summary
// whose trigger went missing.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "kelvo/usage/usage.h"
#include "service.h"
#include "temp_directory.h"

namespace kelvo::walkthrough {
namespace {

using extension_manifest::CountRule;
using extension_manifest::LaunchRule;

constexpr std::uint32_t kAll = std::numeric_limits<std::uint32_t>::max();

// Launches (saturating) and distinct days, row by row.
std::pair<std::uint32_t, std::uint32_t> plain_totals(const std::vector<usage::LaunchRow>& rows,
                                                     const std::string& pattern) {
  const auto matcher = compile(pattern);
  if (!matcher) return {0, 0};
  std::uint64_t launches = 0;
  std::set<std::string> days;
  for (const auto& row : rows) {
    if (!matcher->matches(row.item_id)) continue;
    launches = std::min<std::uint64_t>(launches + row.count, kAll);
    days.insert(row.day);
  }
  return {static_cast<std::uint32_t>(launches), static_cast<std::uint32_t>(days.size())};
}

class LaunchHistoryReferenceTest : public ::testing::Test {
 protected:
  void open() { usage_ = *usage::UsageState::open((dir_ / "usage.db").string(), clock_); }
  void run(const std::string& sql) {
    auto done =
        usage_->with_connection([&](storage::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(done && *done) << sql;
  }

  kelvo::testing::TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<usage::UsageState> usage_;
};

TEST_F(LaunchHistoryReferenceTest, TheSummaryAnswersAsEveryRowReadOneByOne) {
  open();
  const std::vector<std::string> targets = {"cmd_a", "cmd_b", "cmd_ab", "app/x",
                                            "app/y", "a?b",   ""};
  const std::vector<std::string> counts = {"0", "1", "2", "7", "4294967295", "4294967299", "-1"};
  const std::vector<std::string> patterns = {"*",     "cmd_*", "cmd_a",  "cmd_?",         "app/*",
                                             "*b",    "a\\?b", "[a-c]*", "{cmd_a,app/x}", "none",
                                             "[z-a]", "?*"};
  const std::vector<std::uint32_t> caps = {0, 1, 2, 3, 5, 9, kAll};
  std::mt19937 random(49);
  const auto any = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  const auto day = [&] { return "'2025-01-0" + std::to_string(1 + random() % 9) + "'"; };
  const auto where = [&] { return " WHERE target = '" + any(targets) + "' AND day = " + day(); };
  for (int round = 0; round < 200; ++round) {
    if (round == 80) open();  // the file again, summary in place
    if (round == 140) {
      run("DROP TRIGGER usage_launch_moved;");
      open();  // a part is missing: the summary is built again from the rows
    }
    for (int write = 0; write < 6; ++write) {
      switch (random() % 7) {
        case 0:
        case 1:
          ASSERT_TRUE(
              usage_->record_launch(any(targets), "2025-01-0" + std::to_string(1 + random() % 9)));
          break;
        case 2:
          run("INSERT OR IGNORE INTO usage_events (event_type, target, day, count, sent) VALUES "
              "('launch', '" +
              any(targets) + "', " + day() + ", " + any(counts) + ", 0);");
          break;
        case 3:
          run("UPDATE usage_events SET count = " + any(counts) + where() + ";");
          break;
        case 4:
          run("UPDATE OR IGNORE usage_events SET day = " + day() + ", count = count + 1" + where() +
              ";");
          break;
        case 5:
          run("DELETE FROM usage_events" + where() + ";");
          break;
        default:  // a heartbeat that later becomes a launch row, and back
          run("INSERT OR IGNORE INTO usage_events VALUES ('heartbeat', '', " + day() +
              ", 1, 0);"
              "UPDATE OR IGNORE usage_events SET event_type = CASE event_type WHEN 'launch' THEN "
              "'heartbeat' ELSE 'launch' END WHERE target = '' AND day = " +
              day() + ";");
      }
    }
    const auto rows = *usage_->all_launches();
    const LaunchHistory summed = read_launch_history(usage_);
    const LaunchHistory row_by_row = LaunchHistory::from_rows([&] {
      std::vector<HistoryRow> history;
      for (const auto& row : rows) history.push_back({row.item_id, row.day, row.count});
      return history;
    }());
    for (const auto& pattern : patterns) {
      const auto [launches, days] = plain_totals(rows, pattern);
      for (const std::uint32_t cap : caps) {
        const std::pair<std::uint32_t, std::uint32_t> expected{launches, std::min(days, cap)};
        ASSERT_EQ(summed.totals_matching(pattern, cap), expected)
            << "round " << round << ", " << pattern << " up to " << cap;
        ASSERT_EQ(row_by_row.totals_matching(pattern, cap), expected)
            << "round " << round << ", " << pattern << " up to " << cap;
      }
      for (const CompletionRule& rule :
           {CompletionRule{LaunchRule{pattern}}, CompletionRule{CountRule{pattern, 3u, {}}},
            CompletionRule{CountRule{pattern, {}, 4u}}, CompletionRule{CountRule{pattern, 2u, 2u}},
            CompletionRule{CountRule{pattern, {}, {}}}}) {
        ASSERT_EQ(is_satisfied(rule, summed, {}), is_satisfied(rule, row_by_row, {})) << pattern;
        ASSERT_EQ(progress_for(rule, summed, {}), progress_for(rule, row_by_row, {})) << pattern;
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::walkthrough
