// Firefox's places.sqlite, written by python3's sqlite3 module with the
// real columns and the guid roots, a tags folder and a write-ahead log.

#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "kelvo/browser_readers/readers.h"
#include "peers.h"
#include "temp_directory.h"

namespace kelvo::browser_readers {
namespace {

using kelvo::testing::TempDir;
using testing::firefox_profile;
using testing::python;
using testing::PythonHolder;

// The tables as Firefox creates them (the columns the readers do not use
// included), the five roots and a tags folder; `rows` adds more.
constexpr std::string_view kPlaces = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript('''
CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,
  rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL,
  typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL,
  last_visit_date INTEGER, guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL,
  url_hash INTEGER DEFAULT 0 NOT NULL, description TEXT, preview_image_url TEXT,
  site_name TEXT, origin_id INTEGER, recalc_frecency INTEGER NOT NULL DEFAULT 0,
  alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);
CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL,
  parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT,
  dateAdded INTEGER, lastModified INTEGER, guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0,
  syncChangeCounter INTEGER NOT NULL DEFAULT 1);
INSERT INTO moz_bookmarks(id, type, parent, title, guid) VALUES
  (1, 2, 0, '', 'root________'), (2, 2, 1, 'menu', 'menu________'),
  (3, 2, 1, 'toolbar', 'toolbar_____'), (4, 2, 1, 'tags', 'tags________'),
  (5, 2, 1, 'unfiled', 'unfiled_____'), (6, 2, 1, 'mobile', 'mobile______');
''')
db.executescript(sys.argv[2])
db.commit()
)";

struct FirefoxFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path places = dir / "p1/places.sqlite";
  SnapshotCache cache{dir / "snapshots", std::make_shared<ManualClock>()};

  void SetUp() override { std::filesystem::create_directories(places.parent_path()); }
  void create(const std::string& rows) { python(std::string(kPlaces), {places.string(), rows}); }
};

TEST_F(FirefoxFixture, HistoryNewestFirstWithNeverVisitedPagesLast) {
  create(R"(INSERT INTO moz_places(id, url, title, visit_count, last_visit_date, hidden) VALUES
    (1, 'https://old.test/', 'Old', 1, 1000000, 0),
    (2, 'https://new.test/', NULL, 2, 1700000000123456, 0),
    (3, 'https://never.test/', 'Never', 0, NULL, 0),
    (4, 'https://hidden.test/', 'Hidden', 5, 1800000000000000, 1),
    (5, 'https://neg.test/', 'Before', 1, -1500, 0),
    (6, 'https://x.test/a_b', 'Recipes Ärzte', 1, 2000, 0);)");
  const auto all = firefox::read_history_file(cache, places, firefox_profile(), "", {});
  ASSERT_TRUE(all) << all.error();
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& entry : *all) got.emplace_back(entry.url, entry.last_visit_at);
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"https://new.test/", 1'700'000'000'123},
      {"https://old.test/", 1000},
      {"https://x.test/a_b", 2},
      {"https://neg.test/", -1},
      {"https://never.test/", 0}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ((*all)[0].title, "");
  EXPECT_EQ((*all)[0].browser, firefox_profile());

  for (const auto& [query, count] : std::vector<std::pair<std::string, std::size_t>>{
           {"a_b", 1}, {"axb", 0}, {"ärzte", 1}, {"RECIPES", 1}, {"test", 5}}) {
    const auto found = firefox::read_history_file(cache, places, firefox_profile(), query, {});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), count) << query;
  }
  EXPECT_EQ(firefox::read_history_file(cache, places, firefox_profile(), "", 2)->size(), 2u);
}

TEST_F(FirefoxFixture, BookmarksWithFolderPathsBelowTheRootAndNoTagEntries) {
  create(R"(INSERT INTO moz_places(id, url, title) VALUES
      (10, 'https://a.test/', 'Page A'), (11, 'https://b.test/', NULL), (12, 'https://c.test/', 'C');
    INSERT INTO moz_bookmarks(id, type, fk, parent, title, dateAdded, guid) VALUES
      (20, 2, NULL, 3, 'Work', 1, 'work________'),
      (21, 1, 10, 20, 'Own title', 1700000000123999, 'b1'),
      (22, 1, 11, 3, NULL, NULL, 'b2'),
      (23, 1, 12, 1, NULL, 5000, 'b3'),
      (24, 1, 12, 99, 'Orphan', 0, 'b4'),
      (25, 2, NULL, 4, 'cooking', 1, 'tag1'),
      (26, 1, 10, 25, NULL, 1, 'tagged'),
      (27, 1, 404, 3, 'No page', 1, 'b5');)");
  const auto bookmarks = firefox::read_bookmarks_file(cache, places, firefox_profile());
  ASSERT_TRUE(bookmarks) << bookmarks.error();
  const std::vector<Bookmark> expected = {
      {"firefox:p1:21",
       firefox_profile(),
       "Own title",
       "https://a.test/",
       {"toolbar", "Work"},
       1'700'000'000'123},
      {"firefox:p1:22", firefox_profile(), "", "https://b.test/", {"toolbar"}, 0},
      {"firefox:p1:23", firefox_profile(), "C", "https://c.test/", {}, 5},
      {"firefox:p1:24", firefox_profile(), "Orphan", "https://c.test/", {}, 0},
  };
  EXPECT_EQ(*bookmarks, expected);
}

TEST_F(FirefoxFixture, AFolderCycleEndsThePathAndANullUrlFailsTheRead) {
  create(R"(INSERT INTO moz_places(id, url, title) VALUES (10, 'https://a.test/', 'A');
    INSERT INTO moz_bookmarks(id, type, fk, parent, title, guid) VALUES
      (30, 2, NULL, 31, 'x', 'x'), (31, 2, NULL, 30, 'y', 'y'),
      (32, 1, 10, 30, 'In a loop', 'b');)");
  const auto looped = firefox::read_bookmarks_file(cache, places, firefox_profile());
  ASSERT_TRUE(looped) << looped.error();
  ASSERT_EQ(looped->size(), 1u);
  EXPECT_EQ((*looped)[0].folder_path, (std::vector<std::string>{"y", "x"}));

  python(
      "import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); "
      "db.execute(\"INSERT INTO moz_places(id, url) VALUES (11, NULL)\"); "
      "db.execute(\"INSERT INTO moz_bookmarks(id, type, fk, parent) VALUES (33, 1, 11, 3)\"); "
      "db.commit()",
      {places.string()});
  SnapshotCache fresh(dir / "fresh", std::make_shared<ManualClock>());
  const auto refused = firefox::read_bookmarks_file(fresh, places, firefox_profile());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("column 2"), std::string::npos) << refused.error();
}

// A browser holds its database open with committed pages still only in the
// write-ahead log: the copy sees them.
TEST_F(FirefoxFixture, TheCopySeesPagesStillInTheWriteAheadLog) {
  create("");
  PythonHolder writer(R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute('PRAGMA journal_mode=WAL')
db.execute('PRAGMA wal_autocheckpoint=0')
for i in range(50):
    db.execute("INSERT INTO moz_places(url, title, last_visit_date) VALUES (?, 'wal', ?)",
               ('https://wal.test/%d' % i, i))
    db.commit()
print('ready', flush=True)
sys.stdin.read()
)py",
                      {places.string()});
  ASSERT_EQ(writer.line(), "ready");
  ASSERT_GT(std::filesystem::file_size(dir / "p1/places.sqlite-wal"), 0u);
  const auto entries = firefox::read_history_file(cache, places, firefox_profile(), "wal.test", {});
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->size(), 50u);
}

}  // namespace
}  // namespace kelvo::browser_readers
