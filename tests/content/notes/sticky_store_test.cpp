// The sticky-note store on a real database file.

#include "kelvo/base/json.h"

#include "kelvo/storage/sticky_notes.h"
#include "store_fixture.h"

namespace kelvo::storage::sticky_notes {
namespace {

// Checks the table that records which notes are stuck to the desktop and where. A row's presence
// is what makes a note stuck: upsert adds or moves it, save_geometry changes a row that exists,
// remove unsticks it, and prune_orphans drops rows whose note is gone. The tests share one real
// database per fixture and read results back through list and is_stuck.
class StickyStoreTest : public testing::StoreFixture {};

TEST_F(StickyStoreTest, RowsKeepTheirFirstTimeAndComeOldestFirst) {
  EXPECT_TRUE(list(conn())->empty());
  ASSERT_TRUE(upsert(conn(), {"b", 1, 2, 3, 4, 20}));
  ASSERT_TRUE(upsert(conn(), {"a", 5, 6, 7, 8, 10}));
  // The second write for "b" replaces its geometry but not its creation time: x becomes 9 while
  // created_at stays 20, not 99. Moving a note therefore cannot change its place in the list.
  ASSERT_TRUE(upsert(conn(), {"b", 9, 9, 9, 9, 99}));
  auto rows = list(conn());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].note_id, "a");
  EXPECT_EQ((*rows)[1].x, 9);
  EXPECT_EQ((*rows)[1].created_at, 20);
  EXPECT_EQ(kelvo::Json((*rows)[0]), (kelvo::Json{{"noteId", "a"},
                                                  {"x", 5.0},
                                                  {"y", 6.0},
                                                  {"width", 7.0},
                                                  {"height", 8.0},
                                                  {"createdAt", 10.0}}));
}

TEST_F(StickyStoreTest, GeometryStuckStateAndPruning) {
  // Saving geometry for an id without a row succeeds and inserts nothing, so a late save cannot
  // make a removed note stuck again.
  ASSERT_TRUE(save_geometry(conn(), "none", 1, 1, 1, 1));
  EXPECT_TRUE(list(conn())->empty());
  EXPECT_FALSE(*is_stuck(conn(), "n"));
  ASSERT_TRUE(upsert(conn(), {"n", 0, 0, 320, 260, 1}));
  EXPECT_TRUE(*is_stuck(conn(), "n"));
  ASSERT_TRUE(save_geometry(conn(), "n", 10, 20, 30, 40));
  EXPECT_EQ((*list(conn()))[0].height, 40);
  ASSERT_TRUE(remove(conn(), "n"));
  ASSERT_TRUE(remove(conn(), "n"));
  EXPECT_FALSE(*is_stuck(conn(), "n"));

  // Only 'kept' gets a row in the notes table, which makes 'orphan' the one entry to prune. The
  // result is the number of rows removed, so the second call returns 0.
  ASSERT_TRUE(
      conn().execute_batch("INSERT INTO notes (id, title, body, created_at, updated_at) VALUES "
                           "('kept', '', '', 1, 1);"));
  ASSERT_TRUE(upsert(conn(), {"kept", 0, 0, 1, 1, 1}));
  ASSERT_TRUE(upsert(conn(), {"orphan", 0, 0, 1, 1, 2}));
  EXPECT_EQ(*prune_orphans(conn()), 1u);
  EXPECT_EQ(*prune_orphans(conn()), 0u);
  EXPECT_EQ(list(conn())->size(), 1u);
}

}  // namespace
}  // namespace kelvo::storage::sticky_notes
