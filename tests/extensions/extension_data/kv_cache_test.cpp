// The key-value and cache stores on a real database file.

#include <sqlite3.h>

#include "fixture.h"
#include "kelvo/storage/extension_cache.h"
#include "kelvo/storage/extension_kv.h"

namespace kelvo {
namespace {

namespace kv = storage::extension_kv;
namespace cache = storage::extension_cache;
using namespace std::chrono_literals;
using KvStoreTest = testing::DatabaseFixture;
using CacheTest = testing::DatabaseFixture;

// Checks that the store matches extension and key exactly, and that set, get, remove and clear
// tell an absent entry from an empty one.
TEST_F(KvStoreTest, EntriesAreExactPerExtensionAndListedInByteOrder) {
  auto& db = *connection;
  // The keys go in out of order. The pairs "A"/"a" and "Key"/"key" would merge into one row each
  // if keys were compared without regard to case.
  for (const auto* key : {"b", "A", "a", "Key", "key", ""})
    ASSERT_TRUE(kv::set(db, "ext", key, std::string("v-") + key));
  // This overwrites "v-b" with an empty value, which must then read back as an empty string and
  // not as nullopt.
  ASSERT_TRUE(kv::set(db, "ext", "b", ""));
  ASSERT_TRUE(kv::set(db, "other", "a", "theirs"));

  EXPECT_EQ(*kv::get(db, "ext", "missing"), std::nullopt);
  EXPECT_EQ(*kv::get(db, "ext", "b"), std::optional<std::string>(""));
  EXPECT_EQ(*kv::get(db, "other", "a"), std::optional<std::string>("theirs"));
  // Byte order puts the empty key first, then capitals ("A" is 0x41, "K" is 0x4B), then small
  // letters from 0x61, so "Key" comes before "a".
  const std::vector<kv::KvEntry> expected = {{"", "v-"},   {"A", "v-A"}, {"Key", "v-Key"},
                                             {"a", "v-a"}, {"b", ""},    {"key", "v-key"}};
  EXPECT_EQ(*kv::get_all(db, "ext"), expected);
  EXPECT_TRUE(kv::get_all(db, "nobody")->empty());
  EXPECT_EQ(cli("SELECT extension_id, key, value FROM extension_storage WHERE key = 'b';"),
            "ext|b|\n");

  EXPECT_TRUE(*kv::remove(db, "ext", "Key"));
  EXPECT_FALSE(*kv::remove(db, "ext", "Key"));
  // Six keys were stored and "Key" has been removed, so five rows go. Clearing again is no error
  // and reports 0.
  EXPECT_EQ(*kv::clear(db, "ext"), 5u);
  EXPECT_EQ(*kv::clear(db, "ext"), 0u);
  EXPECT_EQ(*kv::get(db, "other", "a"), std::optional<std::string>("theirs"));
}

TEST_F(KvStoreTest, RowsThatAreNotTextAreLeftOutOfTheListing) {
  ASSERT_TRUE(kv::set(*connection, "ext", "good", "1"));
  // SQLite keeps a blob as a blob even in a text column. One row has a blob value, the other a
  // blob key (X'61' is the byte of "a"); both are skipped without failing the listing.
  cli("INSERT INTO extension_storage VALUES ('ext', 'blob', X'00FF');"
      "INSERT INTO extension_storage VALUES ('ext', X'61', 'blob key');");
  EXPECT_EQ(*kv::get_all(*connection, "ext"), (std::vector<kv::KvEntry>{{"good", "1"}}));
}

TEST_F(CacheTest, AnEntryExpiresAfterItsSecond) {
  auto& db = *connection;
  const auto now = now_seconds();
  // The expiry second itself still counts as live: with expiry equal to now the entry is returned,
  // with now - 1 it is gone.
  ASSERT_TRUE(cache::set(db, "ext", "this-second", "a", now));
  ASSERT_TRUE(cache::set(db, "ext", "last-second", "b", now - 1));
  ASSERT_TRUE(cache::set(db, "ext", "forever", "c", std::nullopt));
  // The expiry is taken as seconds whatever its size, so a millisecond value simply lies far in
  // the future.
  ASSERT_TRUE(cache::set(db, "ext", "millis", "d", std::uint64_t(now) * 1000));

  EXPECT_EQ(*cache::get(db, clock, "ext", "this-second"), std::optional<std::string>("a"));
  EXPECT_EQ(*cache::get(db, clock, "ext", "last-second"), std::nullopt);
  // The get above has deleted the expired row, not merely hidden it.
  EXPECT_EQ(cli("SELECT count(*) FROM extension_cache WHERE key = 'last-second';"), "0\n");
  EXPECT_EQ(*cache::get(db, clock, "ext", "forever"), std::optional<std::string>("c"));
  EXPECT_EQ(*cache::get(db, clock, "ext", "millis"), std::optional<std::string>("d"));
  EXPECT_EQ(*cache::get(db, clock, "ext", "never-set"), std::nullopt);

  clock.advance(1s);
  EXPECT_EQ(*cache::get(db, clock, "ext", "this-second"), std::nullopt);

  // A set replaces the expiry with the value.
  ASSERT_TRUE(cache::set(db, "ext", "forever", "c", now + 10));
  EXPECT_EQ(cli("SELECT expires_at FROM extension_cache WHERE key = 'forever';"),
            std::to_string(now + 10) + "\n");
  ASSERT_TRUE(cache::set(db, "ext", "forever", "c", std::nullopt));
  // quote() prints NULL as a word, which tells a missing expiry from an empty text.
  EXPECT_EQ(cli("SELECT quote(expires_at) FROM extension_cache WHERE key = 'forever';"), "NULL\n");
}

TEST_F(CacheTest, DeleteClearAndPruneTouchOnlyWhatTheyName) {
  auto& db = *connection;
  const auto now = now_seconds();
  ASSERT_TRUE(cache::set(db, "a", "old", "1", now - 5));
  ASSERT_TRUE(cache::set(db, "b", "old", "2", now - 1));
  ASSERT_TRUE(cache::set(db, "b", "now", "3", now));
  ASSERT_TRUE(cache::set(db, "b", "forever", "4", std::nullopt));
  ASSERT_TRUE(cache::set(db, "c", "x", "5", std::nullopt));

  // Pruning crosses extensions: "old" of both a and b goes, while b's "now" is still in its last
  // second and the entries without expiry stay.
  EXPECT_EQ(*cache::prune_all_expired(db, clock), 2u);
  EXPECT_EQ(cli("SELECT extension_id, key FROM extension_cache ORDER BY extension_id, key;"),
            "b|forever\nb|now\nc|x\n");
  EXPECT_TRUE(*cache::remove(db, "b", "now"));
  EXPECT_FALSE(*cache::remove(db, "b", "now"));
  EXPECT_EQ(*cache::clear(db, "b"), 1u);
  EXPECT_EQ(*cache::clear(db, "b"), 0u);
  EXPECT_EQ(cli("SELECT extension_id, key FROM extension_cache;"), "c|x\n");
}

TEST_F(CacheTest, AnExpiryBeyondTheSignedRangeStoresNothing) {
  // The largest unsigned value does not fit SQLite's signed 64-bit integer. Wrapped, it would
  // become -1, an expiry long past, so the set must fail instead.
  auto refused =
      cache::set(*connection, "ext", "k", "v", std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().variant(), storage::StorageError::Variant::Database);
  EXPECT_EQ(refused.error().text().rfind("Failed to set cache: ", 0), 0u) << refused.error().text();
  EXPECT_EQ(cli("SELECT count(*) FROM extension_cache;"), "0\n");
  // INT64_MAX is the largest expiry that can be stored, and it must still work.
  ASSERT_TRUE(cache::set(*connection, "ext", "k", "v", std::uint64_t(INT64_MAX)));
  EXPECT_EQ(*cache::get(*connection, clock, "ext", "k"), std::optional<std::string>("v"));
}

// A second connection stores a fresh value between the read that finds the
// entry expired and the removal that follows it.
TEST_F(CacheTest, RemovingAnExpiredEntryKeepsAValueSetMeanwhile) {
  auto other = store.conn();
  ASSERT_TRUE(other);
  const auto now = now_seconds();
  ASSERT_TRUE(cache::set(*connection, "ext", "k", "stale", now - 1));

  // The trace callback is a plain C function pointer, so its lambda cannot capture and gets this
  // state through the context pointer.
  struct Interleave {
    storage::Connection* writer;
    std::int64_t expiry;
    bool done = false;
  } interleave{&**other, now + 60};
  // SQLITE_TRACE_STMT reports a statement as it starts to run, so the callback writes before the
  // DELETE has looked at the row.
  sqlite3_trace_v2(
      connection->handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* sql) -> int {
        auto& step = *static_cast<Interleave*>(context);
        if (!step.done && std::string_view(static_cast<const char*>(sql)).starts_with("DELETE")) {
          step.done = true;
          EXPECT_TRUE(cache::set(*step.writer, "ext", "k", "fresh", step.expiry));
        }
        return 0;
      },
      &interleave);
  // This get has already read the stale entry and returns nothing, but its DELETE must test the
  // expiry again, or the fresh row would be lost.
  EXPECT_EQ(*cache::get(*connection, clock, "ext", "k"), std::nullopt);
  sqlite3_trace_v2(connection->handle(), 0, nullptr, nullptr);
  // If get issued no statement beginning with DELETE, the interleaving would not have happened and
  // the last check would prove nothing.
  ASSERT_TRUE(interleave.done);
  EXPECT_EQ(*cache::get(*connection, clock, "ext", "k"), std::optional<std::string>("fresh"));
}

}  // namespace
}  // namespace kelvo
