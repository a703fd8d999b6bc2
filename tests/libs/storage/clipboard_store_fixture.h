/*
 * Gives clipboard tests a working store before each test body runs. The constructor opens the
 * database, checks out one connection and holds it, then creates the index and marks it ready.
 * capture() records an item through that connection, key and index together, and query() reads
 * back one integer with plain SQL, so a test can compare what the store did with what the tables
 * hold.
 */
#pragma once
// A real main database in a fresh directory, a data key and an empty index, for the clipboard's
// rows.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "kelvo/storage/clipboard.h"
#include "kelvo/storage/clipboard_fts.h"
#include "kelvo/storage/data_store.h"
#include "temp_directory.h"

namespace kelvo::clipboard_testing {

namespace store = storage::clipboard;

inline constexpr double kNow = 1'700'000'000'000.0;

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() {
    auto opened = storage::DataStore::initialize(dir.path());
    EXPECT_TRUE(opened) << opened.error().message();
    data.emplace(std::move(*opened));
    auto c = data->conn();
    EXPECT_TRUE(c);
    connection.emplace(std::move(*c));
    auto index = store::ClipboardFts::new_in_memory();
    EXPECT_TRUE(index);
    fts = std::move(*index);
    fts->mark_ready();
    // Byte i is i * 7 + 1, so the key runs 1, 8, 15 up to 31 * 7 + 1 = 218. It is the same in each
    // run and no byte wraps.
    for (std::size_t i = 0; i < key_bytes.size(); ++i) key_bytes[i] = std::uint8_t(i * 7 + 1);
  }

  storage::Connection& conn() { return **connection; }
  store::DataKeyView key() const { return store::DataKeyView(key_bytes); }

  static store::ClipboardItem text_item(std::string id, std::string content, double created_at) {
    store::ClipboardItem item;
    item.id = std::move(id);
    item.type = "text";
    // The preview must be taken before content is moved from on the next line. The cut counts
    // bytes, not characters.
    item.preview = content.substr(0, 20);
    item.content = std::move(content);
    item.created_at = created_at;
    return item;
  }

  store::CaptureResult capture(const store::ClipboardItem& item,
                               std::optional<double> retention = std::nullopt) {
    auto result =
        store::record_capture_with_fts(conn(), item, nullptr, key(), *fts, retention, kNow);
    EXPECT_TRUE(result) << result.error().message();
    return result ? *result : store::CaptureResult{};
  }

  std::int64_t query(const std::string& sql) {
    auto value = conn().query_int64(sql);
    EXPECT_TRUE(value) << sql;
    // A failed query yields -1, which no row count can equal.
    return value ? *value : -1;
  }

  // Members are destroyed in reverse order: the connection goes before the store it came from, and
  // the store before the directory holding its file.
  kelvo::testing::TempDir dir;
  std::optional<storage::DataStore> data;
  std::optional<storage::PooledConnection> connection;
  std::shared_ptr<store::ClipboardFts> fts;
  std::array<std::uint8_t, 32> key_bytes{};
};

}  // namespace kelvo::clipboard_testing
