// Lookups by title and backlinks answered through the notes index's cache
// agree with the plain forms, which decrypt every note, after every kind of
// write: the cache never answers stale data.

#include <functional>

#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"
#include "notes/note_cache.h"
#include "store_fixture.h"

namespace kelvo::storage::notes {
namespace {

class LookupCacheTest : public testing::StoreFixture {
 protected:
  LookupCacheTest() { fts = *NotesFts::new_in_memory(); }

  void put(const std::string& id, const std::string& title, const std::string& body,
           bool pinned = false) {
    ASSERT_TRUE(upsert_with_fts(conn(), {id, title, body, 1, ++clock, pinned}, key, *fts));
  }

  static std::vector<std::string> ids(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const auto& note : notes) out.push_back(note.id);
    return out;
  }

  // Both forms of each lookup, for every text a case could have changed.
  void expect_agreement(const std::string& what) {
    for (const std::string text : {"alpha", "  ALPHA ", "beta", "gamma", "a", "b", "nothing"}) {
      auto plain = get_by_id_or_title(conn(), text, key);
      auto cached = get_by_id_or_title(conn(), text, key, *fts);
      ASSERT_TRUE(plain && cached) << what;
      EXPECT_EQ(*plain ? (*plain)->id : "-", *cached ? (*cached)->id : "-") << what << " " << text;
      if (*plain && *cached) {
        EXPECT_EQ((*plain)->body, (*cached)->body) << what << " " << text;
      }
      auto plain_links = backlinks(conn(), text, key);
      auto cached_links = backlinks(conn(), text, key, *fts);
      ASSERT_TRUE(plain_links && cached_links) << what;
      EXPECT_EQ(ids(*plain_links), ids(*cached_links)) << what << " " << text;
    }
  }

  std::shared_ptr<NotesFts> fts;
  double clock = 0;
};

TEST_F(LookupCacheTest, NeverStaleAfterAnyWrite) {
  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const std::vector<Case> cases = {
      {"a new note with a taken title", [this] { put("a2", "ALPHA", "links [[beta]]"); }},
      {"a title replaced", [this] { put("a", "gamma", "plain"); }},
      {"a note that starts linking", [this] { put("g", "gamma", "now [[Alpha]]"); }},
      {"title update",
       [this] {
         ASSERT_TRUE(update_with_fts(conn(), "b", {"alpha", {}, {}, ++clock}, key, *fts));
       }},
      {"body update drops the link",
       [this] {
         ASSERT_TRUE(update_with_fts(conn(), "b", {{}, "no link", {}, ++clock}, key, *fts));
       }},
      {"pinned by update, which reorders equal titles",
       [this] {
         ASSERT_TRUE(update_with_fts(conn(), "a-old", {{}, {}, true, 0}, key, *fts));
       }},
      {"time alone",
       [this] {
         ASSERT_TRUE(update_with_fts(conn(), "a-old", {{}, {}, {}, 1000}, key, *fts));
       }},
      {"update of an unknown id",
       [this] {
         ASSERT_TRUE(update_with_fts(conn(), "ghost", {"alpha", {}, {}, 1}, key, *fts));
       }},
      {"pin toggled", [this] { ASSERT_TRUE(toggle_pin_with_fts(conn(), "a-old", *fts)); }},
      {"removal of the target", [this] { ASSERT_TRUE(remove_with_fts(conn(), "a", *fts)); }},
      {"removal of a linking note", [this] { ASSERT_TRUE(remove_with_fts(conn(), "b", *fts)); }},
      {"plain upsert",
       [this] {
         ASSERT_TRUE(upsert(conn(), {"p", "alpha", "[[beta]]", 1, 500, true}, key));
       }},
      {"plain update",
       [this] {
         ASSERT_TRUE(update(conn(), "c", {"beta", "[[alpha]]", {}, ++clock}, key));
       }},
      {"plain pin toggle", [this] { ASSERT_TRUE(toggle_pin(conn(), "a-old")); }},
      {"plain removal", [this] { ASSERT_TRUE(remove(conn(), "a")); }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn().execute_batch("DELETE FROM notes"));
    fts = *NotesFts::new_in_memory();
    put("a-old", "Alpha", "older alpha");
    put("a", "alpha", "the target");
    put("b", "beta", "see [[ALPHA]] and [[gamma]]");
    put("c", "c", "[[alpha|alias]] [[alpha#part]] [[ beta ]]");
    put("self", "gamma", "[[gamma]]");
    ASSERT_TRUE(rebuild_from_disk(conn(), *fts, key));
    expect_agreement(std::string(c.what) + " (before)");
    c.write();
    expect_agreement(c.what);
  }
}

// The cache is filled by the first lookup when no fill ran, and it follows
// writes made while the fill read the table.
TEST_F(LookupCacheTest, FilledByLookupOrFillAndKeepsNewerWrites) {
  put("a", "alpha", "");
  put("b", "beta", "[[alpha]]");
  expect_agreement("no fill");
  fts = *NotesFts::new_in_memory();
  put("c", "gamma", "[[alpha]]");
  ASSERT_TRUE(rebuild_from_disk(conn(), *fts, key));
  expect_agreement("after the fill");
  // A note linking to far more notes than the cache keeps links for.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "[[n" + std::to_string(i) + "]] ";
  put("many", "many", many + "[[Alpha]]");
  expect_agreement("many links");
  auto linking = backlinks(conn(), "alpha", key, *fts);
  ASSERT_TRUE(linking);
  EXPECT_EQ(ids(*linking), (std::vector<std::string>{"many", "c", "b"}));
}

// What a write reached while a snapshot read the table is newer than the
// snapshot; a plain write anywhere stops the cache until the next one.
TEST(NoteCacheTest, SnapshotsYieldToNewerWrites) {
  NoteCache cache;
  EXPECT_FALSE(cache.with_title(1));  // nothing installed yet
  auto snapshot = cache.begin_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(cache.begin_snapshot());  // one at a time
  cache.put("rewritten", {false, 3, 1, {}, false});
  cache.erase("removed");
  cache.install(*snapshot, {{"rewritten", {false, 3, 2, {}, false}},
                            {"removed", {false, 2, 1, {}, false}},
                            {"read", {false, 1, 1, {}, false}},
                            {"pinned", {true, 0, 1, {}, false}}});
  EXPECT_EQ(cache.with_title(1), (std::vector<std::string>{"pinned", "rewritten", "read"}));
  EXPECT_EQ(cache.with_title(2), std::vector<std::string>{});
  table_changed_elsewhere();
  EXPECT_FALSE(cache.with_title(1));
  auto again = cache.begin_snapshot();
  ASSERT_TRUE(again);
  cache.install(*again, {});
  EXPECT_EQ(cache.with_title(1), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvo::storage::notes
