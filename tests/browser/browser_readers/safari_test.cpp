// Safari's History.db (written by the sqlite3 shell) and Bookmarks.plist
// (written by python3's plistlib in both forms, cross-checked with plistutil).

#include <fstream>

#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "kelvo/browser_readers/readers.h"
#include "peers.h"
#include "temp_directory.h"

namespace kelvo::browser_readers {
namespace {

using kelvo::testing::TempDir;
using testing::python;
using testing::run_child;
using testing::safari_default;
using testing::sqlite3_cli;

struct SafariFixture : ::testing::Test {
  TempDir dir;
  SnapshotCache cache{dir / "snapshots", std::make_shared<ManualClock>()};
  std::filesystem::path history = dir / "History.db";
  std::filesystem::path plist = dir / "Bookmarks.plist";

  void create(const std::string& rows) {
    sqlite3_cli(
        history,
        "CREATE TABLE history_items (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL "
        "UNIQUE, domain_expansion TEXT NULL, visit_count INTEGER NOT NULL, "
        "daily_visit_counts BLOB NOT NULL DEFAULT x'', weekly_visit_counts BLOB NULL, "
        "autocomplete_triggers BLOB NULL, should_recompute_derived_visit_counts INTEGER "
        "NOT NULL DEFAULT 1, visit_count_score INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE history_visits (id INTEGER PRIMARY KEY AUTOINCREMENT, history_item "
        "INTEGER NOT NULL, visit_time REAL NOT NULL, title TEXT NULL, load_successful "
        "BOOLEAN NOT NULL DEFAULT 1, http_non_get BOOLEAN NOT NULL DEFAULT 0, synthesized "
        "BOOLEAN NOT NULL DEFAULT 0, redirect_source INTEGER NULL, redirect_destination "
        "INTEGER NULL, origin INTEGER NOT NULL DEFAULT 0, generation INTEGER NOT NULL "
        "DEFAULT 0, attributes INTEGER NOT NULL DEFAULT 0, score INTEGER NOT NULL DEFAULT 0);" +
            rows);
  }

  // Writes `tree` (a python expression) with plistlib in `form` ("FMT_BINARY" or "FMT_XML").
  void write_plist(const std::string& tree, const std::string& form) {
    python("import plistlib, sys\nwith open(sys.argv[1], 'wb') as f:\n    plistlib.dump(" + tree +
               ", f, fmt=plistlib." + form + ")",
           {plist.string()});
  }
};

TEST(SafariTime, ConvertsSecondsSince2001) {
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {0.0, 978'307'200'000},
      {0.5, 978'307'200'500},
      {-978'307'200.0, 0},
      {7.0, 978'307'207'000},
      {0.0009, 978'307'200'000},
      {std::nan(""), 978'307'200'000},
      {1e300, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [seconds, millis] : cases)
    EXPECT_EQ(safari_seconds_to_unix_ms(seconds), millis) << seconds;
}

TEST_F(SafariFixture, HistoryGroupsVisitsByPageWithTheLatestMatchingVisit) {
  create(
      "INSERT INTO history_items(id, url, visit_count) VALUES "
      "(1, 'https://three.test/', 3), (2, 'https://whole.test/', 1), (3, 'https://none.test/', 9),"
      "(4, 'https://titled.test/', 2);"
      "INSERT INTO history_visits(history_item, visit_time, title) VALUES "
      "(1, 10.25, 'First'), (1, 30.5, 'Latest'), (1, 20.0, 'Middle'),"
      "(2, 40, NULL),"
      "(4, 50.0, 'Kochen'), (4, 60.0, 'Other');");
  const auto all = safari::read_history_file(cache, history, safari_default(), "", {});
  ASSERT_TRUE(all) << all.error();
  const std::vector<HistoryEntry> expected = {
      {"https://titled.test/", "Other", safari_default(), 978'307'260'000, 2},
      {"https://whole.test/", "", safari_default(), 978'307'240'000, 1},
      {"https://three.test/", "Latest", safari_default(), 978'307'230'500, 3},
  };
  EXPECT_EQ(*all, expected);
  // Matching through a title keeps only the visits that match.
  const auto titled = safari::read_history_file(cache, history, safari_default(), "KOCHEN", {});
  ASSERT_TRUE(titled) << titled.error();
  ASSERT_EQ(titled->size(), 1u);
  EXPECT_EQ((*titled)[0].last_visit_at, 978'307'250'000);
  EXPECT_EQ(safari::read_history_file(cache, history, safari_default(), "", 1)->size(), 1u);
  EXPECT_TRUE(safari::read_history_file(cache, dir / "none.db", safari_default(), "", {})->empty());
}

TEST_F(SafariFixture, HistoryRefusesATextTimeAndANegativeCount) {
  for (const std::string rows :
       {"INSERT INTO history_items(id, url, visit_count) VALUES (1, 'u', -1);"
        "INSERT INTO history_visits(history_item, visit_time) VALUES (1, 1);",
        "INSERT INTO history_items(id, url, visit_count) VALUES (1, 'u', 1);"
        "INSERT INTO history_visits(history_item, visit_time) VALUES (1, 'x');"}) {
    std::filesystem::remove(history);
    create(rows);
    SnapshotCache fresh(dir / "fresh", std::make_shared<ManualClock>());
    EXPECT_FALSE(safari::read_history_file(fresh, history, safari_default(), "", {})) << rows;
  }
}

// A column without a declared type keeps whole numbers as integers: seconds.
TEST_F(SafariFixture, AWholeNumberTimeIsThatManySeconds) {
  sqlite3_cli(
      history,
      "CREATE TABLE history_items (id INTEGER PRIMARY KEY, url TEXT, visit_count INTEGER);"
      "CREATE TABLE history_visits (history_item INTEGER, visit_time, title TEXT);"
      "INSERT INTO history_items VALUES (1, 'https://int.test/', 1), (2, 'https://real.test/', 1);"
      "INSERT INTO history_visits VALUES (1, 7, 'i'), (2, 6.5, 'r');");
  const auto entries = safari::read_history_file(cache, history, safari_default(), "", {});
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].last_visit_at, 978'307'207'000);
  EXPECT_EQ((*entries)[1].last_visit_at, 978'307'206'500);
}

constexpr std::string_view kTree = R"({
  'WebBookmarkFileVersion': 1, 'Title': '', 'WebBookmarkType': 'WebBookmarkTypeList',
  'Children': [
    {'WebBookmarkType': 'WebBookmarkTypeList', 'Title': 'Work', 'Children': [
      {'WebBookmarkType': 'WebBookmarkTypeLeaf', 'URLString': 'https://w.test/',
       'WebBookmarkUUID': 'U1', 'URIDictionary': {'title': 'Not this'}, 'Title': 'W'}]},
    {'WebBookmarkType': 'WebBookmarkTypeLeaf', 'URLString': 'https://no-uuid.test/'},
    {'WebBookmarkType': 'WebBookmarkTypeLeaf', 'Title': 'No URL'},
    {'WebBookmarkType': 'WebBookmarkTypeProxy', 'Title': 'History'},
    {'Children': [{'WebBookmarkType': 'WebBookmarkTypeLeaf', 'URLString': 'https://untitled.test/',
                   'WebBookmarkUUID': 'U3'}]}]})";

TEST_F(SafariFixture, BookmarksInBothFormsWithTheListsAboveThem) {
  const std::vector<Bookmark> expected = {
      {"safari:Default:U1", safari_default(), "W", "https://w.test/", {"", "Work"}, 0},
      {"safari:Default:", safari_default(), "", "https://no-uuid.test/", {""}, 0},
      {"safari:Default:U3", safari_default(), "", "https://untitled.test/", {""}, 0},
  };
  for (const std::string form : {"FMT_BINARY", "FMT_XML"}) {
    write_plist(std::string(kTree), form);
    const auto bookmarks = safari::read_bookmarks_file(plist, safari_default());
    ASSERT_TRUE(bookmarks) << form << ": " << bookmarks.error();
    EXPECT_EQ(*bookmarks, expected) << form;
  }
  // plistutil's own binary form of the same tree reads the same.
  const auto converted = dir / "converted.plist";
  ASSERT_EQ(run_child({"plistutil", "-i", plist.string(), "-o", converted.string(), "-f", "bin"})
                .exit_code,
            0);
  const auto bookmarks = safari::read_bookmarks_file(converted, safari_default());
  ASSERT_TRUE(bookmarks) << bookmarks.error();
  EXPECT_EQ(*bookmarks, expected);
  EXPECT_TRUE(safari::read_bookmarks_file(dir / "none.plist", safari_default())->empty());
}

TEST_F(SafariFixture, RefusesBadTreesBeforeRecursingIntoThem) {
  const std::string deep_xml = [] {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 5000; ++i) text += "<dict><key>Children</key><array>";
    return text + "</plist>";
  }();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a root that is a list", "[{'Title': 'x'}]"},
      {"a title that is a number", "{'Title': 3}"},
      {"children that are no list", "{'Children': {'Title': 'x'}}"},
      {"a child that is a string", "{'Children': ['x']}"},
      {"a wrong type inside a leaf's children",
       "{'Children': [{'WebBookmarkType': 'WebBookmarkTypeLeaf', 'URLString': 'u', "
       "'Children': [{'URLString': 5}]}]}"},
  };
  for (const auto& [what, tree] : cases) {
    write_plist(tree, "FMT_BINARY");
    EXPECT_FALSE(safari::read_bookmarks_file(plist, safari_default())) << what;
  }
  // 129 bookmark levels, each a dictionary holding a list.
  python(
      "import plistlib, sys\nnode = {'WebBookmarkType': 'WebBookmarkTypeLeaf', 'URLString': 'u'}\n"
      "for i in range(int(sys.argv[2])):\n    node = {'Title': 't', 'Children': [node]}\n"
      "with open(sys.argv[1], 'wb') as f:\n    plistlib.dump(node, f, fmt=plistlib.FMT_BINARY)",
      {plist.string(), "128"});
  const auto deepest = safari::read_bookmarks_file(plist, safari_default());
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(deepest->front().folder_path.size(), 128u);
  python(
      "import plistlib, sys\nnode = {'WebBookmarkType': 'WebBookmarkTypeLeaf', 'URLString': 'u'}\n"
      "for i in range(int(sys.argv[2])):\n    node = {'Title': 't', 'Children': [node]}\n"
      "with open(sys.argv[1], 'wb') as f:\n    plistlib.dump(node, f, fmt=plistlib.FMT_BINARY)",
      {plist.string(), "129"});
  const auto too_deep = safari::read_bookmarks_file(plist, safari_default());
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().find("128"), std::string::npos) << too_deep.error();

  std::ofstream(plist, std::ios::trunc) << deep_xml;
  EXPECT_NE(safari::read_bookmarks_file(plist, safari_default()).error().find("deeper"),
            std::string::npos);
  std::ofstream(plist, std::ios::trunc) << "not a property list";
  EXPECT_FALSE(safari::read_bookmarks_file(plist, safari_default()));

  // A binary list whose one array holds itself: "bplist00", the array
  // (marker 0xA1, reference 0), the offset table, the trailer.
  std::string looped = "bplist00";
  looped += "\xA1";
  looped += '\0';
  looped += '\x08';  // the offset table: object 0 at byte 8
  const std::string trailer = std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x01" +
                              std::string(8, '\0') + std::string(7, '\0') + "\x0A";
  std::ofstream(plist, std::ios::binary | std::ios::trunc) << looped + trailer;
  const auto refused = safari::read_bookmarks_file(plist, safari_default());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refers to itself"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace kelvo::browser_readers
