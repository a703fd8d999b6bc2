/*
 * Runs the search tool against a real data store and an in-memory list of 31 items, 30
 * applications and one command. A table of arguments first fixes how many rows come back, or which
 * argument error is answered. One further query then fixes the exact fields of a single row.
 */
#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/data_store.h"
#include "run_tool.h"
#include "search_tool.h"
#include "temp_directory.h"

namespace kelvo::builtin_tools {
namespace {

using testing::failure_of;
using testing::inline_blocking;
using testing::run_tool;

search::SearchableItem application(int i) {
  search::Application app;
  app.id = "app-" + std::to_string(i);
  app.name = "Terminal " + std::to_string(i);
  app.path = "/usr/share/applications/terminal-" + std::to_string(i) + ".desktop";
  return search::SearchableItem{std::move(app)};
}

TEST(SearchToolTest, AnswersTheLaunchersRowsUpToTheLimit) {
  testing::TempDir dir;
  auto store = storage::DataStore::initialize(dir.path());
  ASSERT_TRUE(store);
  search_engine::ItemList items;
  // Thirty matching items exceed both the default of 10 rows and the ceiling of 20, so the counts
  // below are set by the limit and not by a lack of matches.
  for (int i = 0; i < 30; ++i) items.push_back(application(i));
  search::Command command;
  command.id = "cmd-clock";
  command.name = "World Clock";
  command.extension = "ext";
  command.trigger = "clock";
  command.command_type = "view";
  items.push_back(search::SearchableItem{std::move(command)});
  const auto state = std::make_shared<search_engine::SearchState>(*store, std::move(items),
                                                                  search_engine::FavoriteSet{});
  const auto tool = make_search_tool(state, std::make_shared<SystemClock>(), inline_blocking());
  const auto count = [&](const kelvo::Json& arguments) -> std::string {
    const auto outcome = run_tool(*tool, arguments);
    return outcome ? std::to_string((*outcome)["results"].size()) : failure_of(outcome);
  };
  const std::string invalid = "validation_failure: Validation error: ";
  struct Case {
    kelvo::Json arguments;
    std::string answer;
  };
  // A missing or null limit means 10, 50 is lowered to 20, and 0 is honoured as no rows. The
  // number 5.0 is refused although its value is whole, because the JSON type decides. The last
  // entry has two faults and shows that the query is checked before the limit.
  const std::vector<Case> cases{
      {{{"query", "terminal"}}, "10"},
      {{{"query", "terminal"}, {"limit", nullptr}}, "10"},
      {{{"query", "terminal"}, {"limit", 3}}, "3"},
      {{{"query", "terminal"}, {"limit", 50}}, "20"},
      {{{"query", "terminal"}, {"limit", 0}}, "0"},
      {{{"query", ""}, {"limit", 2}}, "2"},
      {{{"query", "terminal"}, {"limit", "5"}}, invalid + "'limit' must be a number"},
      {{{"query", "terminal"}, {"limit", 5.0}}, invalid + "'limit' must be an integer"},
      {{{"query", "terminal"}, {"limit", -1}}, invalid + "'limit' must be non-negative"},
      {{{"limit", -1}}, invalid + "missing required 'query' string argument"},
  };
  for (const auto& [arguments, answer] : cases)
    EXPECT_EQ(count(arguments), answer) << arguments.dump();

  // With a limit of 1, row 0 is the best match, so this also checks that the command outranks the
  // applications.
  const auto clock_rows = run_tool(*tool, {{"query", "world clock"}, {"limit", 1}});
  ASSERT_TRUE(clock_rows);
  const auto& row = (*clock_rows)["results"][0];
  EXPECT_EQ(row["id"], "cmd-clock");
  EXPECT_EQ(row["name"], "World Clock");
  EXPECT_EQ(row["type"], "command");
  EXPECT_TRUE(row["score"].is_number());
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  // The whole key list is compared, so a field added to the rows fails here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "score", "type"}));
}

}  // namespace
}  // namespace kelvo::builtin_tools
