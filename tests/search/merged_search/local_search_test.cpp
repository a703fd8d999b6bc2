// The local index search: its modes, phases, scopes, cuts and rows.

#include <cstdlib>

#include "kelvo/search/search_error.h"
#include "local_search.h"
#include "search_fixture.h"

namespace kelvo::search_engine {
namespace {

using namespace testing_support;

// Runs the local index search over small item lists and compares the rows by id, order, tier and
// score. state() loads the items, the favourite ids and the display names of extensions, and must
// come before search(). The form of the query picks the mode: blank lists everything, "@" lists
// commands, "@" with text narrows to a scope, and plain text matches fuzzily and then adds
// commands of extensions it names. Later tests load their own lists to reach cuts, ties, repeated
// ids and failures.
ItemList corpus() {
  // The number that ends an entry is its use count and sets the frecency order: 5, 4, 3, 2, 1 from
  // cmd_clock_start down to cmd_clock_stop. Entries without one tie and fall back to the name, so
  // "Zzz App" comes before "Zzz Sleep".
  return {
      application("app_calc", "Calculator", "/Applications/Calculator.app", 3),
      command("cmd_clock_start", "Start Timer", "org.example.clock", 5),
      command("cmd_clock_stop", "Stop Timer", "org.example.clock", 1),
      command("cmd_layout_left", "Left Half", "layout", 2),
      command("cmd_window_min", "Minimize", "win"),
      command("cmd_notes_new", "New Note", "notes", 4),
      application("app_zzz", "Zzz App", "/opt/zzz.app"),
      command("cmd_sleep", "Zzz Sleep", "sleep"),
  };
}

ExtensionNames display_names() {
  // Two names begin with "Window", so "@window layout left" could mean either. Taking "Window
  // Layout" leaves "left" as the text, which finds cmd_layout_left.
  return {{"org.example.clock", "Clock"}, {"layout", "Window Layout"}, {"win", "Window"}};
}

struct ModeCase {
  std::string query;
  std::vector<std::string> ids;
  std::uint8_t tier;
};

TEST_F(SearchFixture, EachModeListsItsCandidatesInItsOrder) {
  // The favourite leads the blank query only. Under a bare "@" cmd_window_min falls back to its
  // place by frecency and name, next to last.
  state(corpus(), {"cmd_window_min"}, display_names());
  const std::vector<ModeCase> cases = {
      // Favourites first, then frecency, then name.
      {"   ",
       {"cmd_window_min", "cmd_clock_start", "cmd_notes_new", "app_calc", "cmd_layout_left",
        "cmd_clock_stop", "app_zzz", "cmd_sleep"},
       6},
      {"@",
       {"cmd_clock_start", "cmd_notes_new", "cmd_layout_left", "cmd_clock_stop", "cmd_window_min",
        "cmd_sleep"},
       1},
      {"@  ",
       {"cmd_clock_start", "cmd_notes_new", "cmd_layout_left", "cmd_clock_stop", "cmd_window_min",
        "cmd_sleep"},
       1},
      {"@clock", {"cmd_clock_start", "cmd_clock_stop"}, 1},
      {"@Clock", {"cmd_clock_start", "cmd_clock_stop"}, 1},
      {"@clock start", {"cmd_clock_start"}, 1},
      // The longest run of words that names a scope wins.
      {"@window layout left", {"cmd_layout_left"}, 1},
      // No command in scope: fuzzy matches of the text, never applications.
      {"@zzz", {"cmd_sleep"}, 1},
  };
  for (const ModeCase& c : cases) {
    const Rows rows = search(c.query);
    EXPECT_EQ(ids(rows), c.ids) << c.query;
    for (const Row& row : rows) EXPECT_EQ(row.tier, c.tier) << c.query << " " << row.object_id;
  }
}

TEST_F(SearchFixture, RowsCarryFrecencyOrFuzzyScoresAndTheItemFields) {
  search::SearchableItem with_label = command("cmd_notes_new", "New Note", "notes", 4);
  std::get<search::Command>(with_label.value).subtitle = "Write";
  std::get<search::Command>(with_label.value).type_label = "Note";
  std::get<search::Command>(with_label.value).has_arguments = true;
  std::get<search::Command>(with_label.value).icon =
      search::ManifestIcon{search::ManifestIcon::Short{"📝"}};
  state({with_label, application("app_calc", "Calculator", "/Applications/Calculator.app", 3)},
        {"app_calc"});

  const Rows empty = search("");
  // app_calc leads as the favourite although cmd_notes_new has the higher count, 4 against 3.
  ASSERT_EQ(ids(empty), (std::vector<std::string>{"app_calc", "cmd_notes_new"}));
  EXPECT_FLOAT_EQ(empty[0].score, 3.0f);  // used just now: the full count
  EXPECT_TRUE(empty[0].favorite);
  EXPECT_EQ(empty[0].result_type, "application");
  EXPECT_EQ(empty[0].path, "/Applications/Calculator.app");
  EXPECT_FALSE(empty[0].description) << "standard application folders are not shown";

  const Rows note = search("note");
  ASSERT_EQ(ids(note), std::vector<std::string>{"cmd_notes_new"});
  // The local search reports the raw fuzzy score; the cap at 1 belongs to the merged ranking.
  EXPECT_GT(note[0].score, 50.0f);
  EXPECT_EQ(note[0].description, "Write");
  EXPECT_EQ(note[0].type_label, "Note");
  EXPECT_EQ(note[0].extension_id, "notes");
  EXPECT_TRUE(note[0].has_arguments);
  ASSERT_TRUE(note[0].icon);
  EXPECT_TRUE(std::holds_alternative<search::ResolvedIcon::Emoji>(note[0].icon->value));
}

TEST_F(SearchFixture, ApplicationsInsideHomeShowTheirFolderWithATilde) {
  const char* home = std::getenv("HOME");
  // Building a std::string from a null pointer is undefined, so the test has to stop here when
  // HOME is not set.
  ASSERT_NE(home, nullptr);
  state({application("app_ed", "Editor", std::string(home) + "/Tools/Editor.app"),
         application("app_x", "Xeditor", "/opt/x/Xeditor.app")});
  const Rows rows = search("editor");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].description, "~/Tools");
  EXPECT_EQ(rows[1].description, "/opt/x");
}

TEST_F(SearchFixture, PlainQueriesAddCommandsOfNamedExtensionsOnce) {
  ItemList items;
  for (int i = 0; i < 30; ++i) {
    items.push_back(command("cmd_c" + std::to_string(i), "Clock tool " + std::to_string(i), "x"));
  }
  items.push_back(command("cmd_brew", "Brew", "coffee"));
  items.push_back(command("cmd_beans", "Beans", "coffee"));
  state(std::move(items), {}, {{"coffee", "Coffee"}, {"x", "Clock"}});

  // 20 fuzzy rows, then the 20 first frecency-ordered commands of "Clock"
  // not yet listed; nothing is listed twice.
  const Rows clock = search("clock");
  // All 30 names contain "Clock", but the fuzzy phase stops at 20. The other 10 come in through
  // the display name of extension "x", with score 0 and tier 6 as checked below.
  ASSERT_EQ(clock.size(), 30u);
  const std::vector<std::string> clock_ids = ids(clock);
  const std::set<std::string> unique(clock_ids.begin(), clock_ids.end());
  EXPECT_EQ(unique.size(), 30u);
  for (std::size_t i = 20; i < 30; ++i) {
    EXPECT_EQ(clock[i].score, 0.0f);
    EXPECT_EQ(clock[i].tier, 6);
  }

  // "coffee brew": phase 2 lists the Coffee commands by frecency, so phase 3
  // finds nothing new; "coffee" alone matches no name.
  const Rows coffee = search("coffee");
  EXPECT_EQ(ids(coffee), (std::vector<std::string>{"cmd_beans", "cmd_brew"}));
  const Rows brew = search("cofee brew");  // a typo of the name still names it
  ASSERT_FALSE(brew.empty());
  EXPECT_EQ(brew.back().object_id, "cmd_brew");
  EXPECT_GT(brew.back().score, 0.0f) << "scored by the remainder against the name";
}

TEST_F(SearchFixture, DuplicateIdsTakeAPlaceInDeduplicatingModesOnly) {
  ItemList items = {command("cmd_same", "Same A", "e", 9), command("cmd_same", "Same B", "e", 8)};
  // This makes 22 items that match "same". Both items with the repeated id get among the 20 places
  // before one is dropped, which leaves 19 rows; the blank query drops neither.
  for (int i = 0; i < 20; ++i) items.push_back(command("cmd_" + std::to_string(i), "Same", "e"));
  state(std::move(items));
  const Rows plain = search("same");
  EXPECT_EQ(plain.size(), 19u) << "the repeat used up one of the 20 places";
  const std::vector<std::string> plain_ids = ids(plain);
  EXPECT_EQ(std::count(plain_ids.begin(), plain_ids.end(), "cmd_same"), 1);
  const std::vector<std::string> empty_ids = ids(search(""));
  EXPECT_EQ(std::count(empty_ids.begin(), empty_ids.end(), "cmd_same"), 2);
}

TEST_F(SearchFixture, TiesComeOutInIndexOrder) {
  ItemList items;
  // Names and counts are equal and the ids are out of alphabetical order, so a sort by id, or one
  // that is not stable, would show up as a different list.
  for (const char* id : {"cmd_b", "cmd_a", "cmd_c"}) items.push_back(command(id, "Same", "e"));
  state(std::move(items));
  for (const char* query : {"", "@", "same", "@e"}) {
    EXPECT_EQ(ids(search(query)), (std::vector<std::string>{"cmd_b", "cmd_a", "cmd_c"})) << query;
  }
}

TEST_F(SearchFixture, OnlyAsciiLettersMatchEitherCase) {
  state({command("cmd_e", "été", "e"), command("cmd_a", "abc", "e")});
  // Only the T is folded to lower case. É and é are different bytes in UTF-8 and stay different.
  EXPECT_TRUE(search("ÉTÉ").empty());
  EXPECT_EQ(ids(search("ABC")), std::vector<std::string>{"cmd_a"});
}

TEST_F(SearchFixture, CommandInScopeTestsIdsLabelsAndDisplayNames) {
  search::Command command;
  command.extension = "com.acme.Timer";
  command.type_label = "Stopwatch";
  const search::ExtensionNameMap names = {{"com.acme.Timer", "Pomodoro Helper"}};
  // The id answers to its start, "com.acme", and to its last part, "timer", but not to "acme" in
  // the middle. "pomodro" shows that a small typo in the display name still counts. The scope must
  // arrive in lower case: "Timer" finds nothing although the id spells it that way.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"com.acme", true}, {"timer", true},  {"stop", true}, {"helper", true},
      {"pomodro", true},  {"Timer", false}, {"", true},     {"acme", false},
  };
  for (const auto& [scope, expected] : cases) {
    EXPECT_EQ(command_in_scope(command, scope, names), expected) << scope;
  }
}

TEST_F(SearchFixture, APoisonedListFailsEverySearch) {
  SearchState& s = state(corpus());
  // The exception reaches the caller, but the list may have been left half changed, so from then
  // on each search answers with LockError instead of rows.
  EXPECT_THROW(
      static_cast<void>(s.write_items([](ItemList&) -> int { throw std::runtime_error("boom"); })),
      std::runtime_error);
  for (const char* query : {"", "@", "@clock", "clock"}) {
    auto rows = s.search(query, kNow);
    ASSERT_FALSE(rows) << query;
    EXPECT_EQ(rows.error().variant(), search::SearchError::Variant::LockError);
  }
}

TEST_F(SearchFixture, HugeScopesAndQueriesAnswerInBoundedTime) {
  state(corpus(), {}, display_names());
  std::string words = "@";
  for (int i = 0; i < 5000; ++i) words += "clock ";
  EXPECT_LE(search(words).size(), 20u);
  std::string long_query(10000, 'a');
  // A zero byte in the middle and invalid UTF-8 at the end must neither cut the query short with
  // an error nor break the matching.
  long_query[5000] = '\0';
  long_query += "\xff\xfe";
  EXPECT_LE(search(long_query).size(), 60u);
  EXPECT_LE(search("@" + long_query).size(), 20u);
}

}  // namespace
}  // namespace kelvo::search_engine
