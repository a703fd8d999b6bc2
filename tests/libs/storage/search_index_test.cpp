/*
 * Checks how the search_index functions write favourites and items to SQLite, and what they leave
 * behind when a write is refused. Each test gets its own store from the fixture and uses one
 * connection for the setup SQL, the call and the checks. Triggers make chosen writes fail or
 * silently vanish, and the tests compare both the returned error and the rows that remain. The
 * cases of a test loop over the same database, so the state one case starts from must be left or
 * restored by the code before it.
 */
#include "kelvo/storage/search_index.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "kelvo/storage/data_store.h"
#include "temp_dir.h"

namespace kelvo::storage {
namespace {

using testing::TempDir;

class SearchIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = DataStore::initialize(dir_.path());
    ASSERT_TRUE(store) << store.error().message();
    store_.emplace(std::move(*store));
    auto connection = store_->conn();
    ASSERT_TRUE(connection) << connection.error().message();
    connection_.emplace(std::move(*connection));
  }
  // The first star unwraps the optional and the second the pooled connection, so this is valid
  // only once SetUp has passed; googletest skips the test body when SetUp fails fatally.
  Connection& db() { return **connection_; }
  // ASSERT returns from this helper only: the failure is recorded, but the calling test goes on.
  void run(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }
  std::int64_t count(std::string_view table) {
    return *db().query_int64("SELECT COUNT(*) FROM " + std::string(table));
  }

  TempDir dir_;
  std::optional<DataStore> store_;
  // Declared last so that it is destroyed first: the connection goes before the store it came
  // from, and the store before its directory.
  std::optional<PooledConnection> connection_;
};

// A trigger stands in for a disk that refuses the write.
constexpr const char* kRefuseFavorites =
    "CREATE TRIGGER refuse_insert BEFORE INSERT ON search_favorites BEGIN "
    "SELECT RAISE(ABORT, 'disk says no'); END;"
    "CREATE TRIGGER refuse_delete BEFORE DELETE ON search_favorites BEGIN "
    "SELECT RAISE(ABORT, 'disk says no'); END;";

TEST_F(SearchIndexTest, FavoriteWritesThatFailNameTheirStage) {
  // This row must go in before the triggers, which would refuse it. It also gives the remove and
  // clear cases a row to delete, since a row trigger does not fire for a delete that matches
  // nothing.
  run("INSERT INTO search_favorites (object_id) VALUES ('cmd_a');");
  run(kRefuseFavorites);
  const struct {
    const char* name;
    std::function<Expected<void, StorageError>(Connection&)> write;
    const char* text;
  } cases[] = {
      {"add", [](Connection& c) { return search_index::set_favorite(c, "cmd_b", true); },
       "Failed to update favorite: disk says no"},
      {"remove", [](Connection& c) { return search_index::set_favorite(c, "cmd_a", false); },
       "Failed to update favorite: disk says no"},
      {"clear", [](Connection& c) { return search_index::clear_favorites(c); },
       "Failed to reset favorites: disk says no"},
  };
  for (const auto& test : cases) {
    auto written = test.write(db());
    ASSERT_FALSE(written) << test.name;
    EXPECT_EQ(written.error().variant(), StorageError::Variant::Database) << test.name;
    EXPECT_EQ(written.error().text(), test.text) << test.name;
    EXPECT_EQ(count("search_favorites"), 1) << test.name;
  }
}

TEST_F(SearchIndexTest, AFailedLegacyImportAddsNothing) {
  run("INSERT INTO search_items (id, category, data) VALUES ('cmd_old', 'command', '{}');");
  const std::vector<search_index::ItemRow> items = {{"cmd_a", "command", "{}"},
                                                    {"cmd_b", "command", "{}"}};
  const struct {
    const char* name;
    const char* trigger;
    // RAISE(ABORT) fails the statement and its text comes back under Sqlite; RAISE(IGNORE) drops
    // the row without an error, so only a check made after the insert can notice, and that reports
    // Database.
    StorageError::Variant variant;
    const char* text;
  } cases[] = {
      {"a refused favourite",
       "CREATE TRIGGER t BEFORE INSERT ON search_favorites BEGIN "
       "SELECT RAISE(ABORT, 'disk says no'); END;",
       StorageError::Variant::Sqlite, "disk says no"},
      {"an item not there after its insert",
       "CREATE TRIGGER t BEFORE INSERT ON search_items WHEN NEW.id = 'cmd_b' BEGIN "
       "SELECT RAISE(IGNORE); END;",
       StorageError::Variant::Database, "Legacy item import verification failed"},
      {"a favourite not there after its insert",
       "CREATE TRIGGER t BEFORE INSERT ON search_favorites BEGIN SELECT RAISE(IGNORE); END;",
       StorageError::Variant::Database, "Legacy favorite import verification failed"},
  };
  for (const auto& test : cases) {
    run(test.trigger);
    auto added = search_index::add_new_rows(db(), items, {"cmd_a"});
    ASSERT_FALSE(added) << test.name;
    EXPECT_EQ(added.error().variant(), test.variant) << test.name;
    EXPECT_EQ(added.error().text(), test.text) << test.name;
    // The one row is cmd_old: any item inserted before the failure must have been undone.
    EXPECT_EQ(count("search_items"), 1) << test.name;
    EXPECT_EQ(count("search_favorites"), 0) << test.name;
    // The next case creates its own trigger named t, and the import after the loop must meet none.
    run("DROP TRIGGER t;");
  }
  ASSERT_TRUE(search_index::add_new_rows(db(), items, {"cmd_a"}));
  EXPECT_EQ(count("search_items"), 3);
  EXPECT_EQ(count("search_favorites"), 1);
}

// A save of the rows the table holds writes nothing, one that only changes
// data writes those rows, any other rewrites the table; each must end
// holding the saved rows in the saved order (the order they load in).
TEST_F(SearchIndexTest, ReplacingItemsLeavesExactlyTheSavedRowsInOrder) {
  using Rows = std::vector<search_index::ItemRow>;
  auto stored = [&] {
    Rows rows;
    auto read = db().prepare("SELECT id, category, data FROM search_items ORDER BY rowid");
    while (*read->step())
      rows.push_back({read->column_text(0), read->column_text(1), read->column_text(2)});
    return rows;
  };
  auto same = [](const Rows& a, const Rows& b) {
    // With both end iterators given, std::equal also compares lengths, so a missing or extra row
    // counts as a difference.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.id == y.id && x.category == y.category && x.data == y.data;
    });
  };
  const Rows start = {{"app_a", "application", "{\"n\":1}"},
                      {"cmd_b", "command", "{}"},
                      {"cmd_c", "command", "{}"}};
  const struct {
    const char* name;
    Rows saved;
    // A whole rewrite counts the three start rows deleted plus the saved rows inserted: appending
    // gives 3 + 4 = 7, removing one 3 + 2 = 5, emptying 3 + 0 = 3. A row changed in place counts
    // once. A new category is not a data-only change, so it costs 3 + 3 = 6.
    std::int64_t rows_written;
  } cases[] = {
      {"unchanged", start, 0},
      {"appended", {start[0], start[1], start[2], {"cmd_d", "command", "{}"}}, 7},
      {"middle changed", {start[0], {"cmd_b", "command", "{\"n\":2}"}, start[2]}, 1},
      {"two changed",
       {{"app_a", "application", "{}"}, start[1], {"cmd_c", "command", "{\"n\":3}"}},
       2},
      {"category changed", {start[0], start[1], {"cmd_c", "application", "{}"}}, 6},
      {"tail removed", {start[0], start[1]}, 5},
      {"front removed", {start[1], start[2]}, 5},
      {"reordered", {start[2], start[0], start[1]}, 6},
      {"emptied", {}, 3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    run("DELETE FROM search_items;");
    ASSERT_TRUE(search_index::replace_items(db(), start));
    // The counter runs from the opening of the connection, so only the difference across the
    // second save tells what that save wrote.
    const auto before = sqlite3_total_changes64(db().handle());
    ASSERT_TRUE(search_index::replace_items(db(), test.saved));
    EXPECT_EQ(sqlite3_total_changes64(db().handle()) - before, test.rows_written);
    EXPECT_TRUE(same(stored(), test.saved));
  }
  // A row whose value is not text is rewritten, not taken as equal.
  run("DELETE FROM search_items;");
  // The blob holds the same bytes as the text, so comparing bytes alone would leave it in place.
  run("INSERT INTO search_items (id, category, data) VALUES ('cmd_b', 'command', CAST('{}' AS "
      "BLOB));");
  ASSERT_TRUE(search_index::replace_items(db(), {start[1]}));
  EXPECT_EQ(*db().query_int64("SELECT typeof(data) = 'text' FROM search_items"), 1);
}

// Writing changed rows in place must answer as the whole rewrite does, even
// where the table's own writes would fire something: a trigger or a foreign
// key naming it sends the save down the whole rewrite.
TEST_F(SearchIndexTest, ASaveInPlaceAnswersAsTheWholeRewrite) {
  using Rows = std::vector<search_index::ItemRow>;
  const Rows start = {{"cmd_a", "command", "{}"}, {"cmd_b", "command", "{}"}};
  const Rows changed = {start[0], {"cmd_b", "command", "{\"n\":2}"}};
  const struct {
    const char* name;
    // Updating cmd_b in place would fire no insert or delete trigger and break no reference, so
    // the expected errors appear only if the guard is noticed, even with the table name in other
    // capitals or the trigger in the temp schema. The update trigger is the reverse: a rewrite
    // deletes and inserts, so it does not meet it.
    const char* schema;
    const char* error;  // empty: the save succeeds
  } cases[] = {
      {"no guard", "", ""},
      {"refused updates",
       "CREATE TRIGGER t BEFORE UPDATE ON search_items BEGIN SELECT RAISE(ABORT, 'no'); END;", ""},
      {"refused inserts",
       "CREATE TRIGGER t BEFORE INSERT ON Search_Items BEGIN SELECT RAISE(ABORT, 'no'); END;",
       "Database error: Failed to insert item cmd_a: no"},
      {"refused deletes",
       "CREATE TEMP TRIGGER t BEFORE DELETE ON main.search_items BEGIN SELECT RAISE(ABORT, 'no'); "
       "END;",
       "Database error: Failed to clear table: no"},
      {"a row refers to an item",
       "CREATE TABLE pins (item TEXT REFERENCES search_items(id)); INSERT INTO pins VALUES "
       "('cmd_a');",
       "Database error: Failed to clear table: FOREIGN KEY constraint failed"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The triggers and pins go before the DELETE, which they could otherwise refuse.
    run("DROP TRIGGER IF EXISTS t; DROP TRIGGER IF EXISTS temp.t; DROP TABLE IF EXISTS pins; "
        "DELETE FROM search_items;");
    ASSERT_TRUE(search_index::replace_items(db(), start));
    run(test.schema);
    const auto saved = search_index::replace_items(db(), changed);
    EXPECT_EQ(saved ? std::string() : saved.error().message(), test.error);
    EXPECT_EQ(*db().query_int64("SELECT COUNT(*) FROM search_items WHERE data = '{\"n\":2}'"),
              test.error[0] == '\0' ? 1 : 0);
  }
}

}  // namespace
}  // namespace kelvo::storage
