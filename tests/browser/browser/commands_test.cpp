// The three commands through IPC on the application with a fake home: the
// profiles of every family read, merged, filtered, sorted and cut; failing
// profiles skipped, and reported only when all of them failed.

#include <fstream>

#include <gtest/gtest.h>

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "peers.h"
#include "test_app.h"

namespace kelvo::browser {
namespace {

using browser_readers::testing::sqlite3_cli;
using kelvo::testing::TestApp;

// Chrome counts visit times in microseconds from 1601, so this is added to Unix microseconds. A
// visit at 3000 ms is stored as 11644473600000000 + 3000000 = 11644473603000000.
constexpr std::int64_t kOffset = 11'644'473'600'000'000;

// Each test gets a new fixture and so its own home. The paths are built from one another in
// declaration order, so app must stay first and home before chrome and firefox. No browser folder
// is made here: a browser counts as installed only once a test or helper creates its folder.
struct CommandsFixture : ::testing::Test {
  TestApp app;
  std::filesystem::path home = app.root() / "home";
  std::filesystem::path chrome = home / ".config/google-chrome";
  std::filesystem::path firefox = home / ".mozilla/firefox";

  // A Chrome profile's History with pages visited at the given Unix milliseconds.
  void chrome_history(const std::string& profile,
                      const std::vector<std::pair<std::string, std::int64_t>>& pages) {
    std::filesystem::create_directories(chrome / profile);
    std::string sql =
        "CREATE TABLE urls(id INTEGER PRIMARY KEY, url, title, visit_count, last_visit_time, "
        "hidden DEFAULT 0);";
    // The URL is pasted into the SQL text unescaped, so test URLs must not hold a single quote.
    // Every page gets the title 'Title' and one visit, which leaves URL and time as the only
    // things a query or a sort can tell apart.
    for (const auto& [url, at] : pages)
      sql += "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES ('" + url +
             "', 'Title', 1, " + std::to_string(kOffset + at * 1000) + ");";
    sqlite3_cli(chrome / profile / "History", sql);
  }

  // Writes the single Firefox profile p1. Firefox stores Unix microseconds, so the time is only
  // multiplied by 1000 and needs no offset: 4000 ms becomes 4000000.
  void firefox_history(const std::vector<std::pair<std::string, std::int64_t>>& pages) {
    std::filesystem::create_directories(firefox / "p1");
    std::string sql =
        "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url, title, visit_count DEFAULT 0, "
        "last_visit_date, hidden DEFAULT 0);";
    for (const auto& [url, at] : pages)
      sql += "INSERT INTO moz_places(url, title, visit_count, last_visit_date) VALUES ('" + url +
             "', 'Title', 1, " + std::to_string(at * 1000) + ");";
    sqlite3_cli(firefox / "p1/places.sqlite", sql);
  }

  // Keeps the order of the reply, so comparing the result checks the sorting as well as the
  // filtering.
  std::vector<std::string> urls(const kelvo::Json& args) {
    const auto reply = app.ok("browser_search_history", args);
    std::vector<std::string> out;
    for (const auto& entry : reply) out.push_back(entry["url"].get<std::string>());
    return out;
  }
};

TEST_F(CommandsFixture, NoBrowserInstalledAnswersEmptyLists) {
  EXPECT_EQ(app.ok("browser_list_available_browsers"), kelvo::Json::array());
  EXPECT_EQ(app.ok("browser_search_history", {{"query", ""}}), kelvo::Json::array());
  EXPECT_EQ(app.ok("browser_list_bookmarks"), kelvo::Json::array());
}

TEST_F(CommandsFixture, SearchesEveryProfileNewestFirstWithinSinceAndLimit) {
  // The two "shared" pages have the same time on purpose, to fix how a tie between browsers is
  // ordered. The other two lie on either side of it, at 1000 and 4000.
  chrome_history("Default", {{"https://c.test/shared", 3000}, {"https://c.test/old", 1000}});
  firefox_history({{"https://f.test/shared", 3000}, {"https://f.test/new", 4000}});
  std::filesystem::create_directories(home / "Library/Safari");  // listed, no files: empty

  const auto browsers = app.ok("browser_list_available_browsers");
  // Comparing the dumped text fixes the order and spelling of the fields as well as their values,
  // which a comparison of JSON objects might not.
  EXPECT_EQ(kelvo::dump_lossy(browsers),
            R"([{"family":"chromium","variant":"chrome","profileId":"Default"},)"
            R"({"family":"firefox","variant":"firefox","profileId":"p1"},)"
            R"({"family":"safari","variant":"safari","profileId":"Default"}])");
  // Two of the four pages hold "shared". Both were visited at 3000, and the Chrome entry comes
  // first, as Chrome does in the browser list. Its lastVisitAt is back in Unix milliseconds, so
  // the stored offset has been taken off again.
  const auto entries = app.ok("browser_search_history", {{"query", "shared"}});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(kelvo::dump_lossy(entries[0]),
            R"({"url":"https://c.test/shared","title":"Title","browser":{"family":"chromium",)"
            R"("variant":"chrome","profileId":"Default"},"lastVisitAt":3000,"visitCount":1})");

  using Case = std::pair<kelvo::Json, std::vector<std::string>>;
  // The limit cuts after the profiles are merged and sorted: 2 keeps the pages at 4000 and 3000,
  // whichever browser they came from, and 0 keeps none. sinceMs is inclusive, so 3000 keeps both
  // shared pages and 3001 drops them. A null limit or sinceMs acts as if it were left out, and
  // "OLD" finds "old" because letter case is ignored.
  const std::vector<Case> cases = {
      {{{"query", ""}},
       {"https://f.test/new", "https://c.test/shared", "https://f.test/shared",
        "https://c.test/old"}},
      {{{"query", ""}, {"limit", 2}}, {"https://f.test/new", "https://c.test/shared"}},
      {{{"query", ""}, {"limit", 0}}, {}},
      {{{"query", ""}, {"sinceMs", 3000}},
       {"https://f.test/new", "https://c.test/shared", "https://f.test/shared"}},
      {{{"query", ""}, {"sinceMs", 3001}}, {"https://f.test/new"}},
      {{{"query", "OLD"}, {"limit", nullptr}, {"sinceMs", nullptr}}, {"https://c.test/old"}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(urls(args), expected) << args.dump();
  app.refused("browser_search_history", kelvo::Json::object());  // no query
  // A negative limit is an error, unlike 0, which is a valid request for nothing.
  app.refused("browser_search_history", {{"query", ""}, {"limit", -1}});
}

TEST_F(CommandsFixture, SkipsAFailingProfileAndFailsOnlyWhenAllFail) {
  chrome_history("Default", {{"https://c.test/", 1}});
  std::filesystem::create_directories(chrome / "Profile 1");
  // The file exists under the right name, so the profile is tried, but its content cannot be read
  // as SQLite. The answer must still hold the page from Default and give no sign of the failure.
  std::ofstream(chrome / "Profile 1/History") << "this is no database, only some text ......";
  EXPECT_EQ(urls({{"query", ""}}), std::vector<std::string>{"https://c.test/"});

  std::filesystem::remove(chrome / "Default/History");
  // Now neither profile can be read, so there is no partial result to return and the command must
  // refuse.
  std::ofstream(chrome / "Default/History") << "nor is this a database, only some other text .";
  const auto failed = app.refused("browser_search_history", {{"query", ""}});
  ASSERT_TRUE(failed.is_string()) << failed.dump();
  const auto text = failed.get<std::string>();
  EXPECT_TRUE(text.starts_with("failed to read history from all discovered browsers: ")) << text;
  // Two profiles failed, so the text is expected to hold a "; " after the common prefix.
  EXPECT_NE(text.find("; "), std::string::npos) << text;
}

TEST_F(CommandsFixture, ListsBookmarksOfOneProfileOrAllFilteredByTitleElseUrl) {
  const auto bookmarks_file = [&](const std::string& profile, const std::string& text) {
    std::filesystem::create_directories(chrome / profile);
    std::ofstream(chrome / profile / "Bookmarks") << text;
  };
  // The folder is itself named "recipes" to show that folder names do not count in a search. Of
  // its three bookmarks, one matches by title, one only by URL, and "Other" not at all.
  bookmarks_file("Default", R"({"roots":{"bookmark_bar":{"type":"folder","name":"recipes",
    "children":[
      {"type":"url","id":"1","name":"my Recipes page","url":"https://a.test/"},
      {"type":"url","id":"2","name":"Food","url":"https://b.test/recipes"},
      {"type":"url","id":"3","name":"Other","url":"https://c.test/"}]},
    "other":{"type":"folder","name":"Other","children":[]}}})");
  // This profile is found but cannot be parsed. It is skipped while Default can be read, and
  // becomes an error when it is the only profile asked for.
  bookmarks_file("Profile 1", "{broken");
  const auto titles = [&](const kelvo::Json& args) {
    std::vector<std::string> out;
    for (const auto& bookmark : app.ok("browser_list_bookmarks", args))
      out.push_back(bookmark["title"].get<std::string>());
    return out;
  };
  const kelvo::Json chrome_default = {
      {"family", "chromium"}, {"variant", "chrome"}, {"profileId", "Default"}};
  // The query ignores letter case. "Other" is missing although it lies in the folder "recipes".
  EXPECT_EQ(titles({{"query", "RECIPES"}}), (std::vector<std::string>{"my Recipes page", "Food"}));
  EXPECT_EQ(titles({{"query", ""}}).size(), 3u);
  EXPECT_EQ(titles({{"browser", chrome_default}}).size(), 3u);
  // A profile that does not exist gives an empty list, not a refusal; only a profile that is there
  // and cannot be read is a failure.
  EXPECT_EQ(titles({{"browser",
                     {{"family", "chromium"}, {"variant", "chrome"}, {"profileId", "Profile 9"}}}}),
            std::vector<std::string>{});
  // With the browser narrowed to the broken profile, every profile read has failed, so the error
  // that was hidden above comes out.
  const auto failed = app.refused(
      "browser_list_bookmarks",
      {{"browser", {{"family", "chromium"}, {"variant", "chrome"}, {"profileId", "Profile 1"}}}});
  ASSERT_TRUE(failed.is_string()) << failed.dump();
  EXPECT_TRUE(failed.get<std::string>().starts_with(
      "failed to read bookmarks from all discovered browsers: "));
  // A browser argument is refused with what was wrong in it.
  for (const auto& [browser, named] : std::vector<std::pair<kelvo::Json, std::string>>{
           {{{"family", "Chrome"}, {"variant", "chrome"}, {"profileId", "Default"}}, "`Chrome`"},
           {{{"family", "chromium"}, {"variant", "chrome"}}, "`profileId`"},
           {{{"family", "chromium"}, {"variant", 7}, {"profileId", "Default"}}, "a string"}}) {
    // The three arguments are an unknown family, a missing profileId and a variant of the wrong
    // type. The refusal must name the bad value, the missing field or the expected type.
    const auto refusal = app.refused("browser_list_bookmarks", {{"browser", browser}});
    EXPECT_NE(refusal.dump().find(named), std::string::npos) << refusal.dump();
  }
}

}  // namespace
}  // namespace kelvo::browser
