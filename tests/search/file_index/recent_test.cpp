/*
 * Checks which files the recent list returns and in what order. Two of the tests build a small
 * in-memory index from made-up entries dated around kNow, pass it to recent() with a compiled
 * ignore set, and compare the names, times and number of hits. The remaining test needs no index:
 * it asks the ignore set directly about single names.
 */
#include "index_fixture.h"
#include "kelvo/file_index/learning.h"
#include "kelvo/file_index/query.h"
#include "kelvo/file_index/recent_ignore.h"

namespace kelvo::file_index {
namespace {

using testing::file;
using testing::folder;
using testing::kNow;

// Keeps the names in the order of the hits, so one comparison with an expected vector checks both
// membership and order. The patterns are compiled anew on each call.
std::vector<std::string> recent_names(const FileIndex& index, const LearningCache& learning,
                                      const std::vector<std::string>& user_patterns,
                                      SearchOptions options = {}) {
  std::vector<std::string> names;
  for (const FileHit& hit :
       recent(index, learning, build_recent_ignore(user_patterns), options, kNow)) {
    names.push_back(hit.name);
  }
  return names;
}

TEST(RecentFiles, WindowKindsAndClutter) {
  const std::uint32_t minute_ago = kNow - 60;
  // The first two ages lie on either side of one day: 25 hours is left out, 23 hours is kept.
  const FileIndex index = FileIndex::build(
      {"/logs"},
      {file("/logs/old.txt", kNow - 25 * 3600), file("/logs/fresh.txt", kNow - 23 * 3600),
       folder("/logs/dir", minute_ago), file("/logs/link.txt", minute_ago, EntryKind::Symlink),
       file("/logs/app.log", minute_ago), file("/logs/App.LOG", minute_ago),
       file("/logs/data.db-wal", minute_ago), file("/logs/notes.txt~", minute_ago),
       file("/logs/package-lock.json", minute_ago), folder("/logs/Caches", minute_ago),
       file("/logs/Caches/in-cache.txt", minute_ago), folder("/logs/sub", minute_ago),
       folder("/logs/sub/logs", minute_ago), file("/logs/sub/logs/deep.txt", minute_ago),
       folder("/logs/.hidden", minute_ago), file("/logs/.hidden/secret.txt", minute_ago),
       folder("/logs/Screenshots", minute_ago), file("/logs/Screenshots/shot.png", minute_ago),
       file("/logs/future.txt", static_cast<std::uint32_t>(kNow + 3600))},
      kNow);
  const LearningCache learning;
  // The future time sorts first, then the link, then the 23-hour-old file. The broken pattern "["
  // does not stop SCREENSHOTS from working. deep.txt is dropped for its inner logs folder, while
  // the root's own name, also logs, drops nothing.
  EXPECT_EQ(recent_names(index, learning, {"SCREENSHOTS", "["}),
            (std::vector<std::string>{"future.txt", "link.txt", "fresh.txt"}));
  const auto with_shots = recent_names(index, learning, {});
  EXPECT_NE(std::find(with_shots.begin(), with_shots.end(), "shot.png"), with_shots.end());
  EXPECT_EQ(recent_names(index, learning, {}, {.type_filter = 1}),
            (std::vector<std::string>{"shot.png"}));
}

TEST(RecentFiles, NewestFirstUpToTheLimitAndPins) {
  std::vector<ScannedEntry> entries;
  for (int i = 0; i < 60; ++i) {
    // Halving i gives neighbours the same time: f58 and f59 both get kNow - 1000 + 29. These ties
    // are what the row order below is checked on.
    entries.push_back(file("/r/f" + std::to_string(i) + ".txt", kNow - 1000 + i / 2));
  }
  const FileIndex index = FileIndex::build({"/r"}, entries, kNow);
  LearningCache learning;
  // Pins are kept by file id, so the row found for the path is first turned into its id.
  learning.set_pinned(index.file_ids()[*index.lookup_path("/r/f59.txt")], true);
  const auto hits = recent(index, learning, build_recent_ignore({}), {}, kNow);
  ASSERT_EQ(hits.size(), 50u);
  for (std::size_t i = 1; i < hits.size(); ++i) {
    EXPECT_GE(hits[i - 1].modified_at, hits[i].modified_at);
    if (hits[i - 1].modified_at == hits[i].modified_at) {
      EXPECT_GT(*index.lookup_path(hits[i - 1].path), *index.lookup_path(hits[i].path))
          << "equal times by descending row";
    }
  }
  // Of 60 files the ten oldest, f0 to f9, fall off. The last one kept is f10, whose offset is 10 /
  // 2 = 5.
  EXPECT_EQ(hits.back().modified_at, kNow - 1000 + 5);
  EXPECT_EQ(hits.front().name, "f59.txt");
  EXPECT_TRUE(hits.front().pinned);
  EXPECT_EQ(hits.front().score, 0.0f);
  EXPECT_EQ(recent(index, learning, build_recent_ignore({}), {.limit = 2}, kNow).size(), 2u);
}

TEST(RecentIgnore, PatternsMatchNamesIgnoringCase) {
  // The spaces around a pattern must be trimmed, and the unclosed bracket must not spoil its
  // neighbours.
  const RecentIgnoreSet set = build_recent_ignore({"  *.{iso,img}  ", "[", "Build?"});
  for (const char* name : {"CACHE", "caches", "x.LOG", "a.pyc", "disk.iso", "disk.IMG", "build1",
                           "pnpm-lock.yaml", "a~"}) {
    EXPECT_TRUE(set.matches(name)) << name;
  }
  // A pattern has to cover the whole name: "cached" is more than "cache", "a.iso.txt" does not end
  // in .iso, and "build" lacks the one character that "?" stands for.
  for (const char* name : {"cached", "log.txt", "build", "", "distance.txt", "a.iso.txt"}) {
    EXPECT_FALSE(set.matches(name)) << name;
  }
}

}  // namespace
}  // namespace kelvo::file_index
