/*
 * Tests what is learned from a user's choices, both in memory and in the database. A query is cut
 * to a short key, selections are counted under that key and a file id, and the count with its age
 * gives a score boost. The store keeps ids as text, and free functions turn its rows into numeric
 * ids, learned selections or hits for display. Pins are held apart from selections, so clearing
 * one leaves the other.
 */
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/learning.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/migrations.h"
#include "search_history_store.h"

namespace kelvo::file_index {
namespace {

constexpr std::int64_t kNowSeconds = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

TEST(LearningCache, PrefixKeys) {
  // The key is the lower-cased query cut to eight characters, so "Quarterly report" and "quarterly
  // summary" share what was learned.
  EXPECT_EQ(normalize_prefix("Report"), "report");
  EXPECT_EQ(normalize_prefix("Quarterly report"), "quarterl");
  EXPECT_EQ(normalize_prefix("quarterly summary"), "quarterl");
  // A trailing space is part of the key, so a caller that wants it ignored has to trim first.
  EXPECT_NE(normalize_prefix("rep "), normalize_prefix("rep"));
  EXPECT_EQ(
      normalize_prefix("\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"),
      "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4")
      << "eight characters, not eight bytes";
  // One character of two bytes becomes "i" plus a combining dot, three bytes in all, so the byte
  // length of the input is no upper bound for the key.
  EXPECT_EQ(normalize_prefix("\xC4\xB0"), "i\xCC\x87") << "lower-casing may lengthen the key";
}

TEST(LearningCache, BoostByCountAndAge) {
  struct Case {
    std::uint32_t count;
    std::int64_t age;
    float expected;
  };
  // Each selection is worth 0.05, up to 0.5 at ten. The boost is whole at 89 days, halved at 90
  // and 100 and gone at 180: 3 selections after 100 days give 0.15 * 0.5 = 0.075. A last use in
  // the future counts as fresh, so 4 selections still give 0.2.
  const Case cases[] = {
      {10, 0, 0.5f},          {20, 89 * kDay, 0.5f}, {3, 100 * kDay, 0.075f},
      {1, 90 * kDay, 0.025f}, {5, 180 * kDay, 0.0f}, {4, -30 * kDay, 0.2f},
  };
  for (const Case& c : cases) {
    const LearningCache cache =
        LearningCache::load({{"query", 7, c.count, kNowSeconds - c.age}}, {});
    EXPECT_NEAR(cache.boost("Query", 7, kNowSeconds), c.expected, 1e-6) << c.count << " " << c.age;
  }
  // The pin list names id 1 twice and must end up as two pins. A boost needs both the key and the
  // file id to match.
  const LearningCache cache = LearningCache::load({{"Query", 7, 10, kNowSeconds}}, {1, 1, 2});
  EXPECT_EQ(cache.boost("other", 7, kNowSeconds), 0.0f);
  EXPECT_EQ(cache.boost("query", 8, kNowSeconds), 0.0f);
  EXPECT_EQ(cache.pinned_ids().size(), 2u);
}

TEST(LearningCache, RecordAndClearKeepPins) {
  LearningCache cache;
  cache.set_pinned(9, true);
  // Both spellings fall under the key "report", so the three calls add up in one entry, which
  // keeps the latest time.
  cache.record_selection("Report", 5, kNowSeconds - 10);
  cache.record_selection("report", 5, kNowSeconds);
  cache.record_selection("report", 5, kNowSeconds);
  // This reference points into the cache, so its fields are checked before clear_selections
  // empties the map.
  const SelectionStat& stat = cache.by_prefix().at("report").at(5);
  EXPECT_EQ(stat.count, 3u);
  EXPECT_EQ(stat.last_used, kNowSeconds);
  cache.clear_selections();
  EXPECT_TRUE(cache.by_prefix().empty());
  EXPECT_TRUE(cache.is_pinned(9));
}

// Gives each test a new database file with the migrations applied. The connection and the store
// are optionals because they can be made only in SetUp, once the file is open.
class HistoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("kelvo-fi-history-" + std::to_string(::getpid()) + ".db");
    // Clears what an earlier run with the same process id may have left, so the tests start
    // without rows.
    std::filesystem::remove(file_);
    auto connection = storage::Connection::open(file_, storage::Connection::Mode::ReadWriteCreate);
    ASSERT_TRUE(connection);
    connection_.emplace(std::move(*connection));
    ASSERT_TRUE(storage::migrations::run(*connection_));
    store_.emplace(*connection_);
  }
  void TearDown() override {
    // The store was built on the connection and so goes first. The file is removed once the
    // connection is closed.
    store_.reset();
    connection_.reset();
    std::filesystem::remove(file_);
  }

  std::filesystem::path file_;
  std::optional<storage::Connection> connection_;
  std::optional<SqliteSearchHistoryStore> store_;
};

TEST_F(HistoryStore, SelectionsCountUpAndClear) {
  // The result is the number of rows written, not the running count: it is 1 for the insert and 1
  // again for each update.
  EXPECT_EQ(*store_->record_selection("Quarterly report", "00000000000000aa", 100), 1);
  EXPECT_EQ(*store_->record_selection("quarterly summary", "00000000000000aa", 200), 1);
  EXPECT_EQ(*store_->record_selection("quarterly summary", "00000000000000aa", 300), 1);
  // Quotes and SQL in an id are kept as plain text, so this becomes an ordinary second row and the
  // table is still there to be read.
  EXPECT_EQ(*store_->record_selection("x", "not-an-id'; DROP TABLE file_search_selections; --", 5),
            1);
  const auto rows = store_->load_selections();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // The order of the loaded rows is not assumed, so the learned row is picked by its key.
  const SelectionRow& learned =
      rows->front().query_prefix == "quarterl" ? rows->front() : rows->back();
  EXPECT_EQ(learned.count, 3);
  EXPECT_EQ(learned.last_used, 300);

  const auto converted = learned_selections_from_rows(*rows);
  ASSERT_EQ(converted.size(), 1u) << "ids that do not read are dropped";
  EXPECT_EQ(converted[0].file_id, 0xaau);
  EXPECT_EQ(*store_->clear_selections(), 2);
  EXPECT_TRUE(store_->load_selections()->empty());
}

TEST_F(HistoryStore, PinsKeepTheFirstAndListNewestFirst) {
  EXPECT_EQ(*store_->pin("0000000000000001", "/a/one.txt", 100), 1);
  // A second pin of the same id changes nothing and returns 0, so the first path and time stay.
  EXPECT_EQ(*store_->pin("0000000000000001", "/a/elsewhere.txt", 999), 0);
  EXPECT_EQ(*store_->pin("0000000000000003", "/a/Makefile", 300), 1);
  EXPECT_EQ(*store_->pin("odd", "/", 200), 1);
  const auto rows = store_->list_pinned();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].pinned_at, 300);
  EXPECT_EQ((*rows)[1].pinned_at, 200);
  EXPECT_EQ((*rows)[2].path, "/a/one.txt");

  // The ids follow the newest-first order of the rows, and "odd" is left out because it does not
  // read as an id. pinned_hits below keeps that row, so the two results can differ in length and
  // must not be paired by position.
  EXPECT_EQ(pinned_ids_from_rows(*rows), (std::vector<std::uint64_t>{3, 1}));
  const auto hits = pinned_hits(*rows);
  EXPECT_EQ(hits[0].name, "Makefile");
  EXPECT_EQ(hits[0].file_type, FileType::Other);
  EXPECT_EQ(hits[1].name, "/") << "no last component: the whole path";
  EXPECT_TRUE(hits[1].is_dir) << "a pinned folder lists as one";
  EXPECT_EQ(hits[1].file_type, FileType::Folder);
  EXPECT_EQ(hits[2].file_type, FileType::Document);
  for (const FileHit& hit : hits) {
    EXPECT_TRUE(hit.pinned);
    EXPECT_EQ(hit.score, 0.0f);
  }
  EXPECT_FALSE(hits[2].is_dir);
  EXPECT_EQ(hits[2].modified_at, 100) << "the pin time, not the file's";

  EXPECT_EQ(*store_->unpin("0000000000000001"), 1);
  EXPECT_EQ(*store_->unpin("0000000000000001"), 0);
}

TEST_F(HistoryStore, DatabaseErrorsComeBackAsText) {
  // With the table gone the next statements fail. A failed listing must come back as an error and
  // not as an empty list, which would look like having no pins.
  ASSERT_TRUE(connection_->execute_batch("DROP TABLE file_search_pinned;"));
  const auto pinned = store_->pin("0000000000000001", "/a", 1);
  ASSERT_FALSE(pinned);
  EXPECT_NE(pinned.error().find("file_search_pinned"), std::string::npos) << pinned.error();
  EXPECT_FALSE(store_->list_pinned());
}

}  // namespace
}  // namespace kelvo::file_index
