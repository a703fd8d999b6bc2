// The sync journal, the cursor and the encryption mirror on a real database
// file; the sqlite3 shell reads back what was written.

#include "kelvo/storage/cloud_sync_state.h"

#include "kelvo/storage/cloud_sync_e2ee_local.h"
#include "kelvo/storage/data_store.h"
#include "sqlite_shell.h"
#include "temp_dir.h"

namespace kelvo::storage {
namespace {

using namespace cloud_sync_state;
using testing::TempDir;

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v) {
  return std::vector<std::uint8_t>(n, v);
}

class JournalTest : public ::testing::Test {
 protected:
  // The set-up is here and not in a constructor because ASSERT macros return from the function,
  // which a constructor does not allow. A failed open thus ends the test before held_ is used.
  void SetUp() override {
    auto opened = DataStore::initialize(dir_.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::make_unique<DataStore>(std::move(*opened));
    auto c = store_->conn();
    ASSERT_TRUE(c);
    held_.emplace(std::move(*c));
  }
  Connection& c() { return **held_; }
  // Reads the journal in a separate process, so it sees committed data and not the state of c().
  // Columns are joined with "|". A NULL hash or version prints as nothing, and hashes print as
  // hex, so 32 bytes give 64 digits.
  std::string rows() {
    return testing::sqlite3_cli(dir_.path() / "kelvo_data.db",
                                "SELECT item_id, category_id, hex(last_uploaded_hash), "
                                "server_version, is_dirty, is_tombstone FROM "
                                "cloud_sync_items_journal ORDER BY item_id;");
  }

  TempDir dir_;
  std::unique_ptr<DataStore> store_;
  std::optional<PooledConnection> held_;
};

TEST_F(JournalTest, RowsMoveThroughTheirLife) {
  const auto device = get_cursor(c())->device_id;
  EXPECT_EQ(device.size(), 36u);
  ASSERT_TRUE(apply_pull_record(c(), {"a", "notes", bytes(32, 1), 7, false}));
  // The row for "a" exists, so it keeps its category "notes" and version 7 and the passed "other"
  // is ignored. Its hash is dropped and it becomes a dirty tombstone.
  ASSERT_TRUE(mark_tombstone(c(), "a", "other"));
  // "B" has no row yet, so this call creates one, dirty and without a server version.
  ASSERT_TRUE(mark_tombstone(c(), "B", "clipboard"));
  // An upload without a hash clears the dirty flag and stores version 9. The row stays a tombstone
  // and keeps "clipboard", not "x".
  ASSERT_TRUE(clear_dirty_after_upload(c(), "B", "x", std::nullopt, 9));
  // An upload for an id without a row inserts a clean one.
  ASSERT_TRUE(clear_dirty_after_upload(c(), "n", "notes", bytes(32, 2), 10));
  // "B" sorts before "a" because the order is by byte value.
  EXPECT_EQ(rows(),
            "B|clipboard||9|0|1\n"
            "a|notes||7|1|1\n"
            "n|notes|0202020202020202020202020202020202020202020202020202020202020202|10|0|0\n");
  EXPECT_EQ(*clear_synced_tombstones(c()), 1);  // B only: a is still dirty
  EXPECT_EQ(*mark_all_dirty(c()), 1);           // n; a is dirty without hash already
  EXPECT_EQ(get_dirty(c())->size(), 2u);
  // An unknown id is skipped without an error, so three ids give two rows.
  const std::string ids[] = {"a", "missing", "n"};
  EXPECT_EQ(get_by_ids(c(), ids)->size(), 2u);

  auto bad = apply_pull_record(c(), {"z", "notes", bytes(31, 0), 1, false});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "server_hash must be 32 bytes (SHA-256), got 31");
  ASSERT_TRUE(advance_cursor(c(), 9, 100));
  // The cursor does not move back: 5 after 9 leaves 9, while the sync time still advances to 200.
  ASSERT_TRUE(advance_cursor(c(), 5, 200));
  EXPECT_EQ(get_cursor(c())->cursor, 9);
  EXPECT_EQ(get_cursor(c())->last_full_sync_at_ms, 200);
  // Clearing empties the journal and resets cursor and sync time, but the device id must survive
  // it.
  ASSERT_TRUE(clear_all(c()));
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(get_cursor(c())->cursor, 0);
  EXPECT_FALSE(get_cursor(c())->last_full_sync_at_ms);
  EXPECT_EQ(get_cursor(c())->device_id, device);
}

TEST_F(JournalTest, APageAndItsCursorCommitTogether) {
  // The fifth field makes "b" a tombstone. The sixth, set for "p", leaves that row dirty and
  // without a hash although the record carries one, so "p" prints as version 5, dirty 1.
  const std::vector<PulledRecord> page = {{"a", "notes", bytes(32, 1), 3, false},
                                          {"b", "notes", std::nullopt, 4, true},
                                          {"p", "notes", bytes(32, 5), 5, false, true}};
  ASSERT_TRUE(commit_pull_page(c(), page, 5, 1000));
  EXPECT_EQ(get_cursor(c())->cursor, 5);
  EXPECT_EQ(rows(),
            "a|notes|0101010101010101010101010101010101010101010101010101010101010101|3|0|0\n"
            "b|notes||4|0|1\np|notes||5|1|0\n");
  // A failing cursor write takes the page's rows back with it.
  ASSERT_TRUE(c().execute_batch("DELETE FROM cloud_sync_cursor"));
  // With the cursor's row deleted, the page's last step cannot succeed. Row "c" has a valid hash
  // of its own, so its absence below shows the rollback.
  EXPECT_FALSE(commit_pull_page(c(), {{{"c", "notes", bytes(32, 1), 6, false}}}, 6, 2000));
  EXPECT_EQ(get_by_ids(c(), std::vector<std::string>{"c"})->size(), 0u);
  EXPECT_EQ(get_cursor(c()).error().text(),
            "cloud_sync_cursor singleton row missing \u2014 init_table not run?");
}

TEST_F(JournalTest, AnUploadedBatchIsRecordedWhole) {
  ASSERT_TRUE(mark_tombstone(c(), "t", "clipboard"));
  // The first record is valid and the second has a 5-byte hash. The batch must fail as a whole, so
  // "a" is not stored and "t" is still dirty.
  const std::vector<UploadedRecord> bad = {{"a", "notes", bytes(32, 1), 3},
                                           {"b", "notes", bytes(5, 1), 4}};
  EXPECT_FALSE(record_uploaded_batch(c(), bad));
  EXPECT_EQ(rows(), "t|clipboard|||1|1\n");
  // "t" keeps its own category and stays a tombstone; the upload changes its version and its dirty
  // flag.
  const std::vector<UploadedRecord> good = {{"a", "notes", bytes(32, 1), 3},
                                            {"t", "x", std::nullopt, 4}};
  ASSERT_TRUE(record_uploaded_batch(c(), good));
  EXPECT_EQ(rows(),
            "a|notes|0101010101010101010101010101010101010101010101010101010101010101|3|0|0\n"
            "t|clipboard||4|0|1\n");
}

TEST_F(JournalTest, MirrorKeepsOneRow) {
  namespace mirror = cloud_sync_e2ee_local;
  EXPECT_FALSE(*mirror::get(c()));
  // Setting the flag must succeed even when no state has been stored yet.
  ASSERT_TRUE(mirror::set_finalize_pending(c(), true));
  mirror::E2eeLocalState state;
  state.enrolled = true;
  state.key_version = 3;
  state.mode = "device-key";
  state.kcv = bytes(32, 9);
  ASSERT_TRUE(mirror::upsert(c(), state));
  // A second upsert replaces the first, version 4 for 3. The row count of 1 at the end shows that
  // nothing was added beside it.
  state.key_version = 4;
  ASSERT_TRUE(mirror::upsert(c(), state));
  ASSERT_TRUE(mirror::set_finalize_pending(c(), true));
  const auto read = *mirror::get(c());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->key_version, 4);
  EXPECT_EQ(read->kcv, bytes(32, 9));
  EXPECT_TRUE(read->finalize_pending);
  EXPECT_EQ(testing::sqlite3_cli(dir_.path() / "kelvo_data.db",
                                 "SELECT COUNT(*), mode FROM cloud_sync_e2ee_local;"),
            "1|device-key\n");
  ASSERT_TRUE(mirror::clear(c()));
  EXPECT_FALSE(*mirror::get(c()));
}

}  // namespace
}  // namespace kelvo::storage
