#include "kelvo/storage/search_index.h"

#include <gtest/gtest.h>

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
  Connection& db() { return **connection_; }
  void run(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }
  std::int64_t count(std::string_view table) {
    return *db().query_int64("SELECT COUNT(*) FROM " + std::string(table));
  }

  TempDir dir_;
  std::optional<DataStore> store_;
  std::optional<PooledConnection> connection_;
};

// A trigger stands in for a disk that refuses the write.
constexpr const char* kRefuseFavorites =
    "CREATE TRIGGER refuse_insert BEFORE INSERT ON search_favorites BEGIN "
    "SELECT RAISE(ABORT, 'disk says no'); END;"
    "CREATE TRIGGER refuse_delete BEFORE DELETE ON search_favorites BEGIN "
    "SELECT RAISE(ABORT, 'disk says no'); END;";

TEST_F(SearchIndexTest, FavoriteWritesThatFailNameTheirStage) {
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
    EXPECT_EQ(count("search_items"), 1) << test.name;
    EXPECT_EQ(count("search_favorites"), 0) << test.name;
    run("DROP TRIGGER t;");
  }
  ASSERT_TRUE(search_index::add_new_rows(db(), items, {"cmd_a"}));
  EXPECT_EQ(count("search_items"), 3);
  EXPECT_EQ(count("search_favorites"), 1);
}

}  // namespace
}  // namespace kelvo::storage
