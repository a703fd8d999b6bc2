/*
 * Tests how an index is built from scanned entries, loaded from a snapshot, changed by batches and
 * asked for rows by path. Entries come from the fixture with a root list and a fixed clock, so
 * ranks and row order are the same on each run. A row number is the key that ties names, metadata,
 * removal bits and the path lookup together, so most cases find a row first and then read its
 * columns. The last case works on real files in a temporary directory, because it derives ids from
 * links.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "index_fixture.h"
#include "kelvo/file_index/file_id.h"
#include "kelvo/file_index/types.h"

namespace kelvo::file_index {
namespace {

using testing::file;
using testing::folder;
using testing::kNow;

// Reads the names by ascending row, so one comparison checks the whole order. It does not ask
// is_removed, so a removed row would still be listed.
std::vector<std::string> names_in_row_order(const FileIndex& index) {
  std::vector<std::string> names;
  for (std::uint32_t row = 0; row < index.row_count(); ++row) {
    names.emplace_back(index.display_name(row));
  }
  return names;
}

TEST(FileIndexBuild, EmptyArena) {
  // With neither roots nor entries there is no row 0, so both the top folder and the empty path
  // must come back as nullopt.
  const FileIndex index = FileIndex::build({}, {}, kNow);
  EXPECT_EQ(index.row_count(), 0u);
  EXPECT_TRUE(index.path_lookup().empty());
  EXPECT_TRUE(index.lc_arena().empty());
  EXPECT_EQ(index.lookup_path("/"), std::nullopt);
  EXPECT_EQ(index.lookup_path(""), std::nullopt);
}

TEST(FileIndexBuild, RootsFirstThenRankThenNameBytes) {
  // The root is passed apart from the six entries and still takes row 0, which makes seven rows.
  // Recent .txt files rank 2.0 * 1.2 * 1.5 = 3.6, the folder 2.0 * 1.2 * 1.2 = 2.88 and the
  // 400-day-old file 0.5 * 1.2 * 1.5 = 0.9, which gives the order below. Equal ranks fall back to
  // name bytes: "A" sorts before "a", and "ab.txt" before "abc.txt" because "." is below "c".
  const FileIndex index = FileIndex::build(
      {"/r"},
      {file("/r/old.txt", kNow - 400 * 86400), file("/r/apple.txt"), file("/r/Apple.txt"),
       file("/r/abc.txt"), file("/r/ab.txt"), folder("/r/Docs")},
      kNow);
  EXPECT_EQ(names_in_row_order(index),
            (std::vector<std::string>{"/r", "Apple.txt", "ab.txt", "abc.txt", "apple.txt", "Docs",
                                      "old.txt"}));
  const EntryMeta& root = index.entries()[0];
  EXPECT_TRUE(root.root_like());
  // A root gets class 5, the same class that classify gives a folder.
  EXPECT_EQ(root.ext_class, 5);
  EXPECT_EQ(root.flags, 1);
  EXPECT_EQ(index.lookup_path("/r"), 0u);
  EXPECT_EQ(index.lookup_path("/r/abc.txt"), 3u);
  EXPECT_EQ(index.materialize_path(3), "/r/abc.txt");
  // A fresh build seals its rows, here the root and six entries, and starts at generation 0.
  // Batches that change something count up from there.
  EXPECT_EQ(index.sealed(), 7u);
  EXPECT_EQ(index.generation(), 0u);
}

TEST(FileIndexBuild, ParentsDepthNamesAndClasses) {
  // The name is longer than a 16-bit length can hold, which the last checks of this test need.
  const std::string long_name(70'000, 'N');
  const FileIndex index =
      FileIndex::build({"/home/ana"},
                       {folder("/home/ana/Documents"), file("/home/ana/Documents/\xC3\x84rger.TXT"),
                        file("/elsewhere/orphan.md"), file("/home/ana/" + long_name)},
                       kNow);
  const auto documents = index.lookup_path("/home/ana/Documents");
  const auto aerger = index.lookup_path("/home/ana/Documents/\xC3\x84rger.TXT");
  ASSERT_TRUE(documents && aerger);
  EXPECT_EQ(index.entries()[*aerger].parent, *documents);
  // Depth counts the components below the root: Documents is 1 and the file in it 2.
  EXPECT_EQ(index.depth(*aerger), 2u);
  // Lower-casing goes beyond ASCII: the two bytes C3 84 become C3 A4, while the display name keeps
  // the scanned spelling.
  EXPECT_EQ(index.lc_name(*aerger), "\xC3\xA4rger.txt");
  EXPECT_EQ(index.display_name(*aerger), "\xC3\x84rger.TXT");
  EXPECT_EQ(index.entries()[*aerger].ext_class, static_cast<std::uint8_t>(FileType::Document));

  // A file whose folder was not scanned has no parent and its bare name as path.
  const auto orphan = index.lookup_path("/elsewhere/orphan.md");
  EXPECT_FALSE(orphan) << "its materialized path is not the scanned one";
  // The path lookup refuses this row, so it has to be found by walking the names.
  std::optional<std::uint32_t> orphan_row;
  for (std::uint32_t row = 0; row < index.row_count(); ++row) {
    if (index.display_name(row) == "orphan.md") orphan_row = row;
  }
  ASSERT_TRUE(orphan_row);
  EXPECT_EQ(index.entries()[*orphan_row].parent, kNoRow);
  EXPECT_EQ(index.materialize_path(*orphan_row), "orphan.md");

  std::optional<std::uint32_t> long_row;
  for (std::uint32_t row = 0; row < index.row_count(); ++row) {
    if (index.display_name_bytes(row).starts_with("NNN")) long_row = row;
  }
  ASSERT_TRUE(long_row);
  // Both length columns stop at 65,535, the largest 16-bit value, while the arena holds the full
  // 70,000 bytes of the name and at least one more.
  EXPECT_EQ(index.entries()[*long_row].lc_len, 65'535);
  EXPECT_EQ(index.entries()[*long_row].disp_len, 65'535);
  EXPECT_GE(index.lc_arena().size(), 70'001u) << "all bytes are kept";
}

TEST(FileIndexBuild, RelativeDepthAndClassify) {
  // Depth counts from the nearest root: below /a the path is two deep, but with /a/b also a root
  // it is one deep. A trailing slash on a root makes no difference, and the path under no root
  // gets 3 although it has two components.
  EXPECT_EQ(relative_depth("/a/b/c", {"/a"}), 2u);
  EXPECT_EQ(relative_depth("/a/b/c", {"/a", "/a/b"}), 1u);
  EXPECT_EQ(relative_depth("/a", {"/a/"}), 0u);
  EXPECT_EQ(relative_depth("/x/y", {"/a"}), 3u);
  // The kind decides first for a folder, so its .png ending is ignored, while a symlink is still
  // classed by its name. An extension needs something before its dot: ".png" is a bare name and
  // lands in class 6, as Makefile does.
  EXPECT_EQ(classify("/a/pic.png", EntryKind::Folder), 5);
  EXPECT_EQ(classify("/a/pic.png", EntryKind::Symlink), 1);
  EXPECT_EQ(classify("/a/archive.tar.gz", EntryKind::File), 4);
  EXPECT_EQ(classify("/a/Makefile", EntryKind::File), 6);
  EXPECT_EQ(classify("/a/.png", EntryKind::File), 6);
}

// A scan's search from the row it last found answers as the search over the
// whole index, for every offset in order, for jumps, after appended rows and
// from a row past the offset.
TEST(FileIndexBuild, RowAtOffsetFromTheLastRowAnswersAsTheWholeSearch) {
  // The run of "x" changes length with i % 7, so names start at uneven offsets and a search cannot
  // pass by assuming equal widths.
  std::vector<ScannedEntry> entries = {folder("/r/a")};
  for (int i = 0; i < 300; ++i) {
    entries.push_back(file("/r/a/" + std::string(static_cast<std::size_t>(i % 7), 'x') +
                           std::to_string(i) + ".txt"));
  }
  FileIndex index = FileIndex::build({"/r"}, std::move(entries), kNow);
  // Appends a row after the built ones, so the search must also cover rows past the sealed part.
  index.apply_batch({Upsert{file("/r/a/late.md")}});
  // Two past the arena size, so the loop with stride 1 also asks for the offsets size() and size()
  // + 1, where both searches must agree as well.
  const std::uint64_t end = index.lc_arena().size() + 2;
  for (const std::uint64_t stride : {1, 3, 17, 250, 5000}) {
    // The cursor starts at row 0 for each stride and is then handed from call to call. Stride 1
    // mostly stays in the row or moves to the next, while 250 leaps over a dozen rows or more.
    std::uint32_t cursor = 0;
    for (std::uint64_t offset = 0; offset < end; offset += stride) {
      ASSERT_EQ(index.row_at_offset(offset, cursor), index.row_at_offset(offset))
          << offset << " by " << stride;
    }
  }
  // Starts on the last row and asks for offset 0, so the search has to handle a cursor that lies
  // after the answer.
  std::uint32_t past = index.row_count() - 1;
  EXPECT_EQ(index.row_at_offset(0, past), index.row_at_offset(0));
}

// The lookup's order is the rows' by hash and then by row, however the
// hashes fall: spread over every bucket, all alike, or crowded into one
// bucket in falling order, as no real path hashes are but a planted file's
// may be.
TEST(FileIndexSnapshot, PathLookupOrdersRowsByHashThenRow) {
  struct Case {
    const char* label;
    std::size_t rows;
    std::size_t sealed;
    std::uint64_t (*hash_of)(std::size_t row);
  };
  // Rows 2k and 2k + 1 share a hash in the pairs case, so their order rests on the row number. In
  // the falling case the hashes run from 0xFFFF down to 0xF448, which leaves the upper 48 bits
  // zero throughout. The last case has 4,000 rows but seals 1,000, and the lookup must list just
  // those.
  const Case cases[] = {
      {"spread", 70'000, 70'000,
       [](std::size_t row) -> std::uint64_t { return (row * 0x9E3779B97F4A7C15ull) ^ (row >> 3); }},
      {"pairs of one hash", 5'000, 5'000,
       [](std::size_t row) -> std::uint64_t { return (row / 2) * 0xC2B2AE3D27D4EB4Full; }},
      {"all alike", 3'000, 3'000, [](std::size_t) { return std::uint64_t{42}; }},
      {"one bucket, falling", 3'000, 3'000,
       [](std::size_t row) { return std::uint64_t{0xFFFF} - row; }},
      {"rows past sealed", 4'000, 1'000,
       [](std::size_t row) -> std::uint64_t { return (4'000 - row) * 0x9E3779B97F4A7C15ull; }},
  };
  for (const Case& c : cases) {
    IndexSnapshot snapshot;
    snapshot.sealed = c.sealed;
    // The per-row columns need the same length. Entries and ids keep their default values, since
    // this order depends on the hashes alone.
    snapshot.entries.resize(c.rows);
    snapshot.file_ids.resize(c.rows);
    for (std::size_t row = 0; row < c.rows; ++row) snapshot.path_hashes.push_back(c.hash_of(row));
    std::vector<std::uint32_t> expected(c.sealed);
    for (std::uint32_t row = 0; row < c.sealed; ++row) expected[row] = row;
    const auto& hashes = snapshot.path_hashes;
    // Ties are broken by row, so the comparison is a total order and there is exactly one correct
    // result, although std::sort is not stable.
    std::sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
      return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b;
    });
    const auto index = FileIndex::from_snapshot(snapshot);
    ASSERT_TRUE(index) << c.label;
    EXPECT_EQ(index->path_lookup(), expected) << c.label;
  }
}

TEST(FileIndexBatch, UpsertRemoveAndGeneration) {
  FileIndex index = FileIndex::build({"/r"}, {file("/r/a.txt")}, kNow);
  const auto a = *index.lookup_path("/r/a.txt");

  index.apply_batch({Remove{"/r/a.txt"}});
  EXPECT_TRUE(index.is_removed(a));
  EXPECT_EQ(index.generation(), 1u);

  // Three removals without effect: a row already removed, a path never indexed and a root. The
  // generation must stay, because query caches use it to tell whether their rows are still
  // current.
  index.apply_batch({Remove{"/r/a.txt"}, Remove{"/r/unknown"}, Remove{"/r"}});
  EXPECT_EQ(index.generation(), 1u) << "nothing changed";
  EXPECT_FALSE(index.is_removed(0)) << "a root stays";

  ScannedEntry again = file("/r/a.txt", kNow - 10);
  // An upsert of a removed path revives its old row instead of appending a new one, so row number
  // a stays valid and takes the new mtime.
  index.apply_batch({Upsert{again}});
  EXPECT_FALSE(index.is_removed(a));
  EXPECT_EQ(index.entries()[a].mtime, kNow - 10);
  EXPECT_EQ(index.generation(), 2u);

  // Neither folder was scanned, so the batch creates A and B before the file. Parents thus get
  // lower rows than their children, and the generation moves once for the batch, not once for each
  // of the three rows.
  index.apply_batch({Upsert{file("/r/A/B/f.txt")}});
  const auto folder_a = index.lookup_path("/r/A");
  const auto folder_b = index.lookup_path("/r/A/B");
  const auto f = index.lookup_path("/r/A/B/f.txt");
  ASSERT_TRUE(folder_a && folder_b && f);
  EXPECT_LT(*folder_a, *folder_b);
  EXPECT_LT(*folder_b, *f);
  EXPECT_EQ(index.entries()[*folder_a].parent, 0u);
  EXPECT_EQ(index.materialize_path(*f), "/r/A/B/f.txt");
  EXPECT_EQ(index.generation(), 3u);
  // A tombstone word covers 64 rows, and the words must reach the appended rows too, or asking
  // whether such a row is removed would read past the end.
  EXPECT_GE(index.tombstones().size() * 64, index.row_count());
}

TEST(FileIndexBatch, PathOutsideRootsCreatesFoldersUpToTheTop) {
  FileIndex index = FileIndex::build({"/r"}, {}, kNow);
  // Unlike a build, which leaves an orphan without a parent, a batch creates the missing folders.
  // Joining the empty top name, "other" and "x.txt" with slashes gives back "/other/x.txt", which
  // is why the lookup can confirm the path.
  index.apply_batch({Upsert{file("/other/x.txt")}});
  const auto x = index.lookup_path("/other/x.txt");
  ASSERT_TRUE(x);
  const auto other = index.entries()[*x].parent;
  const auto top = index.entries()[other].parent;
  EXPECT_EQ(index.display_name(top), "") << "the file-system root has an empty name";
}

TEST(FileIndexBatch, DeepChainMaterializesSixtyFourRows) {
  std::vector<ScannedEntry> entries;
  std::string path = "/r";
  // Makes d0 to d69, a chain of 71 rows with the root. Walking up from d69 stops after 64 rows at
  // d6 (69 - 6 + 1 = 64), so the result lacks the root and the first six folders.
  for (int i = 0; i < 70; ++i) {
    path += "/d" + std::to_string(i);
    entries.push_back(folder(path));
  }
  const FileIndex index = FileIndex::build({"/r"}, entries, kNow);
  const auto deepest = index.lookup_path(path);
  EXPECT_FALSE(deepest) << "a path of more than 64 rows cannot be confirmed";
  std::uint32_t row = 0;
  for (std::uint32_t r = 0; r < index.row_count(); ++r) {
    if (index.display_name(r) == "d69") row = r;
  }
  const std::string materialized = index.materialize_path(row);
  EXPECT_TRUE(materialized.starts_with("d6/d7/")) << materialized;
  EXPECT_TRUE(materialized.ends_with("/d69"));
}

TEST(FileId, FollowsLinksAndFallsBackToPathHash) {
  // The process id keeps test processes that run side by side out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("kelvo-fi-id-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto target = dir / "t.txt";
  std::ofstream(target) << "x";
  std::filesystem::create_symlink(target, dir / "link");
  // The target of this link never exists, so there is no file to follow and the id has to come
  // from the path.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(file_id::derive_u64((dir / "link").string()), file_id::derive_u64(target.string()));
  EXPECT_NE(file_id::derive_u64((dir / "link").string()),
            file_id::derive_u64((dir / "dangling").string()));
  struct stat status {};
  // lstat describes the link itself, not its target. The id derived from that status must still be
  // the target's, so a caller that already holds lstat data gets the same id as one that starts
  // from the path.
  ASSERT_EQ(::lstat((dir / "link").c_str(), &status), 0);
  EXPECT_EQ(file_id::derive_from_metadata((dir / "link").string(), status),
            file_id::derive_u64(target.string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelvo::file_index
