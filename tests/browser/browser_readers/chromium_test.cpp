// Chromium's History and Bookmarks, on databases the sqlite3 shell writes and
// on Bookmarks files written by hand.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/browser_readers/readers.h"
#include "peers.h"
#include "temp_directory.h"

namespace kelvo::browser_readers {
namespace {

using kelvo::testing::TempDir;
using testing::chrome_default;
using testing::PythonHolder;
using testing::sqlite3_cli;

constexpr std::int64_t kOffset = 11'644'473'600'000'000;

constexpr std::string_view kUrlsTable =
    "CREATE TABLE urls(id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, "
    "visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL, "
    "last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);";

struct ChromiumFixture : ::testing::Test {
  TempDir dir;
  SnapshotCache cache{dir / "snapshots", std::make_shared<ManualClock>()};
  std::filesystem::path history = dir / "Default/History";

  void SetUp() override { std::filesystem::create_directories(history.parent_path()); }

  void create(const std::string& rows) { sqlite3_cli(history, std::string(kUrlsTable) + rows); }

  ReadResult<HistoryEntry> read(std::string_view query, std::optional<std::uint32_t> limit = {}) {
    // A fresh cache per read: the tests rewrite the file within one second.
    SnapshotCache fresh(dir / "snapshots", std::make_shared<ManualClock>());
    return chromium::read_history_file(fresh, history, chrome_default(), query, limit);
  }

  std::vector<std::string> urls(std::string_view query, std::optional<std::uint32_t> limit = {}) {
    auto entries = read(query, limit);
    EXPECT_TRUE(entries) << entries.error();
    std::vector<std::string> out;
    if (entries) {
      for (const auto& entry : *entries) out.push_back(entry.url);
    }
    return out;
  }
};

TEST_F(ChromiumFixture, HistoryMatchesTheQueryLiterallyAndRegardlessOfCase) {
  const std::string t = std::to_string(kOffset + 1'000'000'000);
  create(
      "INSERT INTO urls(url, title, visit_count, last_visit_time, hidden) VALUES "
      "('https://a.test/axb', 'Plain', 1, " +
      t +
      "+5, 0),"
      "('https://a.test/a_b', 'Underscore', 2, " +
      t +
      "+4, 0),"
      "('https://b.test/', 'Ärzte Liste', 3, " +
      t +
      "+3, 0),"
      "('https://c.test/100%', NULL, 4, " +
      t +
      "+2, 0),"
      "('https://d.test/back\\slash', 'MIXED Case', 5, " +
      t +
      "+1, 0),"
      "('https://hidden.test/', 'Hidden', 6, " +
      t + "+6, 1);");
  const std::vector<std::tuple<std::string, std::optional<std::uint32_t>, std::vector<std::string>>>
      cases = {
          {"",
           {},
           {"https://a.test/axb", "https://a.test/a_b", "https://b.test/", "https://c.test/100%",
            "https://d.test/back\\slash"}},
          {"", 2, {"https://a.test/axb", "https://a.test/a_b"}},
          {"", 0, {}},
          {"a_b", {}, {"https://a.test/a_b"}},
          {"100%", {}, {"https://c.test/100%"}},
          {"%", {}, {"https://c.test/100%"}},
          {"\\", {}, {"https://d.test/back\\slash"}},
          {"mixed case", {}, {"https://d.test/back\\slash"}},
          {"ä", {}, {"https://b.test/"}},
          {"ÄRZTE", {}, {"https://b.test/"}},
          {"hidden", {}, {}},
      };
  for (const auto& [query, limit, expected] : cases)
    EXPECT_EQ(urls(query, limit), expected) << query;
  // A query of a megabyte of wildcards finds nothing or is refused, whole.
  const auto huge = read(std::string(1 << 20, '%'));
  if (huge) {
    EXPECT_TRUE(huge->empty());
  }
}

TEST_F(ChromiumFixture, HistoryRowsMapWithTheirTimesAndAMissingFileIsEmpty) {
  auto missing =
      chromium::read_history_file(cache, dir / "Profile 1/History", chrome_default(), "", {});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  EXPECT_EQ(cache.entry_count(), 0u);

  create(
      "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES "
      "('https://a.test/', NULL, 4294967295, " +
      std::to_string(kOffset + 1'700'000'000'123'456) +
      "),"
      "('https://b.test/', 'B', 0, 0);");
  const auto entries = read("");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], (HistoryEntry{"https://a.test/", "", chrome_default(), 1'700'000'000'123,
                                         4294967295u}));
  EXPECT_EQ((*entries)[1].last_visit_at, 0);
}

TEST_F(ChromiumFixture, ABadRowFailsTheWholeRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a NULL url", "(NULL, 't', 1, 5)"},
      {"a negative count", "('https://x.test/', 't', -1, 5)"},
      {"a count past u32", "('https://x.test/', 't', 4294967296, 5)"},
      {"a text time", "('https://x.test/', 't', 1, 'soon')"},
      {"invalid UTF-8", "('https://x.test/', CAST(X'C0AF' AS TEXT), 1, 5)"},
  };
  for (const auto& [what, row] : cases) {
    std::filesystem::remove(history);
    sqlite3_cli(history,
                "CREATE TABLE urls(id INTEGER PRIMARY KEY, url, title, visit_count, "
                "last_visit_time, hidden DEFAULT 0);"
                "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES "
                "('https://good.test/', 'good', 1, 9), " +
                    row + ";");
    const auto entries = read("");
    ASSERT_FALSE(entries) << what;
    EXPECT_NE(entries.error().find("column"), std::string::npos) << what << ": " << entries.error();
  }
  for (const auto& [what, content] : std::vector<std::pair<std::string, std::string>>{
           {"not a database", "just text, long enough to be no header of SQLite at all......"},
           {"no urls table", ""}}) {
    std::filesystem::remove(history);
    if (content.empty()) {
      sqlite3_cli(history, "CREATE TABLE other(x);");
    } else {
      std::ofstream(history) << content;
    }
    EXPECT_FALSE(read("")) << what;
  }
}

// Matching is that of lower-casing each whole url and title by full Unicode
// lower-casing, as python3's str.lower() does it, up to a NUL (where LIKE
// stops reading): the Kelvin sign and U+0130 lower into ASCII, final sigma,
// ASCII among other text, and letters at every place of a long title.
TEST_F(ChromiumFixture, MatchingEqualsPythonsLowerCaseOfEachWholeText) {
  const auto oracle =
      kelvo::Json::parse(testing::python(R"py(
import json, sqlite3, sys
rows = [
    ("https://k.test/", "\u212aitchen tools"),
    ("https://i.test/", "\u0130stanbul guide"),
    ("https://a.test/\u00c4RZTE", "Liste der \u00c4RZTE"),
    ("https://n.test/", "abc\0kitchen"),
    ("https://s.test/@[`{", "BOUNDARY ABCDEFGHIJKLMNOPQRSTUVWXYZ long title past sixteen bytes"),
    ("https://g.test/", "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3"),
    ("https://m.test/", "Mixed \u00c0\u00c9 ascii KITCHEN sink"),
    ("https://x.test/Stra\u00dfe", "STRASSE"),
]
queries = ["kitchen", "K", "KITCHEN", "istanbul", "\u0130stanbul", "stanbul", "i\u0307",
           "\u00e4rzte", "\u00c4RZTE", "liste der \u00e4", "abc", "@[", "`{", "[`", "xyz long",
           "uvwxyz", "\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c2", "\u03c2", "\u03a3",
           "sink", "\u00e0\u00e9", "tools", "\u00df", "SS", "Z L",
           "boundary abcdefghijklmnopqrstuvwxyz long title", "abcdefghijklmnopqrstuvwxyz long tidal"]
db = sqlite3.connect(sys.argv[1])
db.execute(sys.argv[2])
for i, (url, title) in enumerate(rows):
    db.execute("INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES (?, ?, 1, ?)",
               (url, title, 13000000000000000 - i))
db.commit()
seen = lambda text: text.split("\0")[0].lower()
print(json.dumps({q: [u for u, t in rows if q.lower() in seen(u) or q.lower() in seen(t)]
                  for q in queries}))
)py",
                                         {history.string(), std::string(kUrlsTable)}));
  EXPECT_EQ(oracle["kitchen"], kelvo::Json::parse(R"(["https://k.test/", "https://m.test/"])"));
  for (const auto& [query, found] : oracle.items()) {
    std::vector<std::string> expected;
    for (const auto& url : found) expected.push_back(url.get<std::string>());
    EXPECT_EQ(urls(query), expected) << query;
    if (expected.size() > 2) expected.resize(2);
    EXPECT_EQ(urls(query, 2), expected) << query << " (limit 2)";
  }
}

// The reader answers what the sqlite3 shell answers for the same statement
// on the same copy (ASCII rows, where the shell's lower() agrees). A "~" in
// a query stands for a NUL, where LIKE stops reading its pattern.
TEST_F(ChromiumFixture, HistoryEqualsTheShellOnTheSameCopy) {
  std::string rows = "INSERT INTO urls(url, title, visit_count, last_visit_time, hidden) VALUES ";
  for (int i = 0; i < 60; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    rows += (i ? "," : "") + std::string("('https://site") + std::to_string(i % 7) + ".test/" +
            std::to_string(i) + "', 'Page " + std::to_string(i) + "', " + std::to_string(i) + ", " +
            std::to_string(kOffset + 1000LL * (i * 37 % 60)) + ", " + std::to_string(i % 11 == 0) +
            ")";
#pragma GCC diagnostic pop
  }
  create(rows + ";");
  for (const auto& [query, limit] :
       std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                        {"site3", ""},
                                                        {"PAGE 1", " LIMIT 5"},
                                                        {"nothing", ""},
                                                        {"Page 1~x", ""},
                                                        {"~", " LIMIT 5"}}) {
    auto snapshot = cache.copy_for_read(history);
    ASSERT_TRUE(snapshot);
    const std::string pattern = "replace('%" + query + "%', '~', char(0))";
    const std::string sql =
        "SELECT url, COALESCE(title, '') AS title, visit_count, "
        "CASE last_visit_time WHEN 0 THEN 0 ELSE (last_visit_time - " +
        std::to_string(kOffset) + ") / 1000 END AS t FROM urls WHERE (lower(url) LIKE " + pattern +
        " ESCAPE '\\' OR lower(title) LIKE " + pattern +
        " ESCAPE '\\') AND hidden = 0 "
        "ORDER BY last_visit_time DESC" +
        limit + ";";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
    const auto shell = kelvo::Json::parse(
        "[" + sqlite3_cli((*snapshot)->path(), sql, {"-readonly", "-json"}) + "]");
#pragma GCC diagnostic pop
    const auto expected = shell.empty() ? kelvo::Json::array() : shell[0];
    std::optional<std::uint32_t> cut;
    if (!limit.empty()) cut = 5;
    std::string with_nul = query;
    std::replace(with_nul.begin(), with_nul.end(), '~', '\0');
    const auto entries =
        chromium::read_history_file(cache, history, chrome_default(), with_nul, cut);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), expected.size()) << query;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      EXPECT_EQ((*entries)[i].url, expected[i]["url"].get<std::string>());
      EXPECT_EQ((*entries)[i].title, expected[i]["title"].get<std::string>());
      EXPECT_EQ((*entries)[i].visit_count, expected[i]["visit_count"].get<std::uint32_t>());
      EXPECT_EQ((*entries)[i].last_visit_at, expected[i]["t"].get<std::int64_t>());
    }
  }
}

// A python3 writer commits a new version of every title, again and again,
// while the history is read from fresh copies: each read is one version
// whole, or the copy's error, never rows of two versions or a damaged file.
TEST_F(ChromiumFixture, AHistoryRewrittenWhileItIsCopiedIsReadWholeOrNotAtAll) {
  PythonHolder writer(R"py(
import sqlite3, sys, threading
db = sqlite3.connect(sys.argv[1], check_same_thread=False)
db.execute(sys.argv[2])
db.executemany("INSERT INTO urls(url, title, last_visit_time) VALUES (?, 'v0', ?)",
               [('https://p.test/%d' % i, i + 1) for i in range(20000)])
db.commit()
stop = threading.Event()
def rewrite():
    version = 0
    while not stop.is_set():
        version += 1
        db.execute("UPDATE urls SET title = ?", ('v%d' % version + 'x' * (100 + version % 100),))
        db.commit()
threading.Thread(target=rewrite).start()
print('ready', flush=True)
sys.stdin.read()
stop.set()
)py",
                      {history.string(), std::string(kUrlsTable)});
  ASSERT_EQ(writer.line(), "ready");
  int whole = 0;
  for (int i = 0; i < 40; ++i) {
    const auto entries = read("");
    if (!entries) {
      EXPECT_NE(entries.error().find("kept changing"), std::string::npos) << entries.error();
      continue;
    }
    ++whole;
    ASSERT_EQ(entries->size(), 20000u);
    for (const auto& entry : *entries) ASSERT_EQ(entry.title, entries->front().title);
  }
  EXPECT_GT(whole, 0);
}

TEST(ChromiumTime, ConvertsMicrosecondsSince1601) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"", 0},
      {"0", 0},
      {"+", 0},
      {"-", 0},
      {" 13300000000000000", 0},
      {"13300000000000000 ", 0},
      {"1.5", 0},
      {"99999999999999999999", 0},
      {std::to_string(kOffset), 0},
      {"+" + std::to_string(kOffset + 1000), 1},
      {std::to_string(kOffset + 1000), 1},
      {std::to_string(kOffset + 999), 0},
      {std::to_string(kOffset - 1), 0},
      {std::to_string(kOffset - 1000), -1},
      {std::to_string(kOffset - 1500), -1},
      {"000" + std::to_string(kOffset + 2000), 2},
      {"-9223372036854775808", -9'235'016'510'454'775},  // no overflow on the way
  };
#pragma GCC diagnostic pop
  for (const auto& [text, millis] : cases)
    EXPECT_EQ(chromium_micros_to_unix_ms(text), millis) << text;
}

struct ChromiumBookmarks : ::testing::Test {
  TempDir dir;
  std::filesystem::path file = dir / "Bookmarks";

  ReadResult<Bookmark> read(const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return chromium::read_bookmarks_file(file, chrome_default());
  }
};

TEST_F(ChromiumBookmarks, WalksTheRootsInOrderWithTheirFolderPaths) {
  const auto bookmarks =
      read(R"json( {"checksum":"x","version":1,"roots":{
    "synced":{"type":"folder","name":"Mobile","children":[
      {"type":"url","id":"9","name":"M","url":"https://m.test/"}]},
    "other":{"children":[{"name":"Sub","type":"folder","children":[
      {"date_added":")json" +
           std::to_string(kOffset + 5'000'000) +
           R"json(","id":"7","name":"Deep","type":"url","url":"https://deep.test/"}]},
      {"name":"","type":"folder","children":[{"id":"8","name":"","type":"url","url":"javascript:void(0)"}]},
      {"name":"Empty","type":"folder"}],"name":"Other","type":"folder","extra":{"any":[1]}},
    "bookmark_bar":{"type":"folder","name":"Bar","children":[
      {"type":"url","id":"42","name":"A","url":"https://a.test/","meta_info":{}}]},
    "unknown_root":{"type":"strange"}}} )json");
  ASSERT_TRUE(bookmarks) << bookmarks.error();
  const std::vector<Bookmark> expected = {
      {"chrome:Default:42", chrome_default(), "A", "https://a.test/", {"Bar"}, 0},
      {"chrome:Default:7", chrome_default(), "Deep", "https://deep.test/", {"Other", "Sub"}, 5000},
      {"chrome:Default:8", chrome_default(), "", "javascript:void(0)", {"Other", ""}, 0},
      {"chrome:Default:9", chrome_default(), "M", "https://m.test/", {"Mobile"}, 0},
  };
  EXPECT_EQ(*bookmarks, expected);
}

// A Bookmarks file of 100 MB (100,000 bookmarks of 1 kB each, written here)
// is read whole; the same file cut short by one byte fails whole, with the
// place where the text ended.
TEST_F(ChromiumBookmarks, AHundredMegabyteFileIsReadWholeOrRefusedWhole) {
  constexpr int kCount = 100'000;
  const std::string filler(960, 'x');
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[)";
    for (int i = 0; i < kCount; ++i) {
      out << (i ? "," : "") << R"({"type":"url","id":")" << i << R"(","name":"B)" << i
          << R"(","url":"https://b.test/)" << filler << i << R"("})";
    }
    out << R"(]},"other":{"type":"folder","name":"Other"}}})";
  }
  ASSERT_GE(std::filesystem::file_size(file), 100'000'000u);

  {
    const auto whole = chromium::read_bookmarks_file(file, chrome_default());
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(whole->size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(whole->back(), (Bookmark{"chrome:Default:99999",
                                       chrome_default(),
                                       "B99999",
                                       "https://b.test/" + filler + "99999",
                                       {"Bar"},
                                       0}));
  }

  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1);
  const auto cut = chromium::read_bookmarks_file(file, chrome_default());
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("line 1 column"), std::string::npos) << cut.error();
}

TEST_F(ChromiumBookmarks, RefusesTheWholeFileWithTheReadersText) {
  const auto folder = [](const std::string& children) {
    return R"({"type":"folder","name":"n","children":[)" + children + "]}";
  };
  const auto roots = [&](const std::string& bar) {
    return R"({"roots":{"bookmark_bar":)" + bar + R"(,"other":)" + folder("") + "}}";
  };
  std::string deep = R"({"roots":{"bookmark_bar":)";
  for (int i = 0; i < 10'000; ++i) deep += R"({"type":"folder","name":"n","children":[)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF"},
      {"   ", "EOF"},
      {"[]", "struct ChromiumFile"},
      {R"({"roots":{"bookmark_bar":{"type":"folder","name":"b"}}})", "missing field `other`"},
      {R"({"roots":[]})", "struct ChromiumRoots"},
      {roots(folder(R"({"type":"URL","id":"1","name":"x","url":"u"})")),
       "expected `url` or `folder`"},
      {roots(folder(R"({"id":"1","name":"x","url":"u"})")), "missing field `type`"},
      {roots(folder(R"({"type":"url","name":"x"})")), "missing field `id`"},
      {roots(folder(R"({"type":"url","id":1,"name":"x","url":"u"})")), "invalid type"},
      {roots(folder(R"({"type":"url","id":"1","name":"x","name":"y","url":"u"})")),
       "duplicate field `name`"},
      {roots(folder("7")), "internally tagged enum ChromiumNode"},
      {roots(folder("")) + " trailing", "trailing characters"},
      {deep, "recursion limit"},
  };
  for (const auto& [text, message] : cases) {
    const auto bookmarks = read(text);
    ASSERT_FALSE(bookmarks) << text.substr(0, 80);
    EXPECT_NE(bookmarks.error().find(message), std::string::npos)
        << text.substr(0, 80) << " gave: " << bookmarks.error();
    EXPECT_NE(bookmarks.error().find("line"), std::string::npos) << bookmarks.error();
  }
  const auto fifo = dir / "Fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(chromium::read_bookmarks_file(fifo, chrome_default()));  // not waited on
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"roots\":\"\xC0\xAF\"}";
  EXPECT_FALSE(chromium::read_bookmarks_file(file, chrome_default()));
  EXPECT_TRUE(chromium::read_bookmarks_file(dir / "none", chrome_default())->empty());
}

}  // namespace
}  // namespace kelvo::browser_readers
