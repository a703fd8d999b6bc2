/*
 * Checks that a saved index comes back whole and that a damaged snapshot is refused. The fixture
 * gives each test its own folder and a single snapshot path. Tests fill that path through
 * snapshot::save, or put raw bytes there with write_bytes, and then ask snapshot::load what it
 * makes of them. The damage covers the version, the array counts, the links between arrays and the
 * length, and the last test makes the saving itself fail.
 */
#include "snapshot.h"

#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "index_fixture.h"

namespace kelvo::file_index {
namespace {

using testing::file;
using testing::folder;
using testing::kNow;

class SnapshotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep folders apart when several test programs or tests run
    // at once.
    dir_ = std::filesystem::temp_directory_path() /
           ("kelvo-fi-snapshot-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = dir_ / snapshot::kFileName;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::uint8_t> read_bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_bytes(const std::vector<std::uint8_t>& bytes) const {
    // Truncating matters because tests write shorter contents over longer ones, and an old tail
    // would change what load sees.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // The batch after the build gives the sample a row added later and a removed one besides the
  // built rows, so the tests cover more than a freshly built index.
  static FileIndex sample() {
    FileIndex index =
        FileIndex::build({"/r"}, {folder("/r/docs"), file("/r/docs/a.txt"), file("/r/b.md")}, kNow);
    index.apply_batch({Upsert{file("/r/docs/new.txt")}, Remove{"/r/b.md"}});
    return index;
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(SnapshotFile, RoundTripKeepsEveryFieldAndLookups) {
  const FileIndex index = sample();
  ASSERT_TRUE(snapshot::save(index, path_));
  // The snapshot must be the only thing in the folder, with no temporary file left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
  const auto loaded = snapshot::load(path_);
  ASSERT_TRUE(loaded);
  const IndexSnapshot a = index.to_snapshot();
  const IndexSnapshot b = loaded->to_snapshot();
  EXPECT_EQ(a.entries, b.entries);
  EXPECT_EQ(a.file_ids, b.file_ids);
  EXPECT_EQ(a.path_hashes, b.path_hashes);
  EXPECT_EQ(a.lc_arena, b.lc_arena);
  EXPECT_EQ(a.disp_arena, b.disp_arena);
  EXPECT_EQ(a.tombstones, b.tombstones);
  EXPECT_EQ(loaded->path_lookup(), index.path_lookup());
  EXPECT_EQ(loaded->generation(), 1u);
  EXPECT_EQ(loaded->sealed(), index.sealed());
  EXPECT_TRUE(loaded->lookup_path("/r/docs/new.txt")) << "rows added after build are found";
  EXPECT_TRUE(loaded->lookup_path("/r/docs/a.txt"));
}

TEST_F(SnapshotFile, EmptyArenaIsSeventySixBytes) {
  ASSERT_TRUE(snapshot::save(FileIndex::build({}, {}, kNow), path_));
  // With no entries each array is only its count: 28 bytes come before the first count and six
  // counts of 8 bytes follow, so 28 + 48 = 76.
  EXPECT_EQ(read_bytes().size(), 76u);
  EXPECT_TRUE(snapshot::load(path_));
}

TEST_F(SnapshotFile, VersionTrailingBytesAndShortTombstones) {
  ASSERT_TRUE(snapshot::save(sample(), path_));
  auto bytes = read_bytes();

  auto other_version = bytes;
  // The version starts at the first byte, so changing that byte alone must be enough to refuse the
  // file.
  other_version[0] = 2;
  write_bytes(other_version);
  EXPECT_FALSE(snapshot::load(path_));

  auto trailing = bytes;
  // Extra bytes after the last array are tolerated, unlike missing ones, which are refused.
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
  write_bytes(trailing);
  EXPECT_TRUE(snapshot::load(path_));

  IndexSnapshot wide;
  // 130 rows are saved without any tombstone words. At 64 rows a word, two words cover only 128,
  // so loading has to fill in three zero words.
  for (int i = 0; i < 130; ++i) {
    wide.entries.push_back(EntryMeta{});
    wide.file_ids.push_back(static_cast<std::uint64_t>(i));
    wide.path_hashes.push_back(static_cast<std::uint64_t>(i));
  }
  write_bytes(snapshot::encode({3, wide}));
  const auto loaded = snapshot::load(path_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->tombstones(), std::vector<std::uint64_t>(3, 0));
}

TEST_F(SnapshotFile, InconsistentSnapshotsAreRefusedWhole) {
  const IndexSnapshot good = sample().to_snapshot();
  const std::uint64_t rows = good.entries.size();
  // A plain function pointer is enough because the lambdas capture nothing; the row count is
  // handed to them.
  struct Case {
    const char* label;
    void (*spoil)(IndexSnapshot&, std::uint64_t rows);
  };
  // Each row breaks one rule by the smallest step, since the edge is where a wrong comparison
  // would slip through. Valid parents end at N - 1, so N is the first bad one.
  const Case cases[] = {
      {"parent equals N",
       [](IndexSnapshot& s, std::uint64_t n) {
         s.entries[1].parent = static_cast<std::uint32_t>(n);
       }},
      {"lc name one byte past",
       [](IndexSnapshot& s, std::uint64_t) {
         // Puts the end of the name one past the arena: with 20 bytes and a name of 7, the offset
         // is 14 and 14 + 7 = 21.
         s.entries.back().lc_off =
             static_cast<std::uint32_t>(s.lc_arena.size() - s.entries.back().lc_len + 1);
       }},
      {"display name one byte past",
       [](IndexSnapshot& s, std::uint64_t) {
         s.entries.back().disp_off =
             static_cast<std::uint32_t>(s.disp_arena.size() - s.entries.back().disp_len + 1);
       }},
      {"ids short", [](IndexSnapshot& s, std::uint64_t) { s.file_ids.pop_back(); }},
      {"hashes long", [](IndexSnapshot& s, std::uint64_t) { s.path_hashes.push_back(1); }},
      {"sealed past N", [](IndexSnapshot& s, std::uint64_t n) { s.sealed = n + 1; }},
      {"roots past sealed", [](IndexSnapshot& s, std::uint64_t) { s.roots_len = s.sealed + 1; }},
  };
  for (const Case& c : cases) {
    // Starts again from the good snapshot, so a refusal comes from this row's damage alone.
    IndexSnapshot spoiled = good;
    c.spoil(spoiled, rows);
    write_bytes(snapshot::encode({3, spoiled}));
    EXPECT_FALSE(snapshot::load(path_)) << c.label;
  }
}

TEST_F(SnapshotFile, TruncationAtEveryLengthIsRefused) {
  ASSERT_TRUE(snapshot::save(sample(), path_));
  const auto bytes = read_bytes();
  // Length 0 is included, so an empty file is refused as well. The full length is left out because
  // it is valid.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    write_bytes({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)});
    EXPECT_FALSE(snapshot::load(path_)) << "length " << length;
  }
}

TEST_F(SnapshotFile, HugeCountsAreRefusedBeforeAllocating) {
  // Each array count in turn claims 2^63 elements with nothing behind it.
  const IndexSnapshot empty;
  const std::vector<std::uint8_t> base = snapshot::encode({3, empty});
  // The six counts lie one after another, 8 bytes apart, because the arrays between them are
  // empty.
  const std::size_t count_offsets[] = {28, 36, 44, 52, 60, 68};
  for (std::size_t offset : count_offsets) {
    auto planted = base;
    // The count is little-endian, so its highest byte is the eighth, and 0x80 there makes 2^63.
    // Multiplied by an element size of 8 this wraps to 0 in 64 bits, so a size check that
    // multiplies first would let it through.
    planted[offset + 7] = 0x80;
    write_bytes(planted);
    EXPECT_FALSE(snapshot::load(path_)) << "count at " << offset;
  }
  auto all_ones = base;
  std::fill(all_ones.begin() + 28, all_ones.begin() + 36, 0xFF);
  write_bytes(all_ones);
  EXPECT_FALSE(snapshot::load(path_));
}

TEST_F(SnapshotFile, MissingFileAndFailedSaveKeepTheOldFile) {
  EXPECT_FALSE(snapshot::load(path_));
  ASSERT_TRUE(snapshot::save(sample(), path_));
  const auto before = read_bytes();
  // A file-size limit below the snapshot's size makes the write itself fail, even for root.
  std::signal(SIGXFSZ, SIG_IGN);
  // With the signal ignored, a write past the limit returns an error instead of ending the test
  // program.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tiny = saved;
  // Only the soft limit is lowered, so it can be raised again without special rights. Even an
  // empty snapshot, at 76 bytes, is longer than 16.
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const auto failed = snapshot::save(FileIndex::build({}, {}, kNow), path_);
  // The limit is lifted before the result is checked, because a failed assertion leaves the test
  // at once and later writes would still be limited.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().variant(), AppError::Variant::Io);
  // The failed save must leave the earlier snapshot byte for byte as it was.
  EXPECT_EQ(read_bytes(), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1)
      << "no temporary file is left behind";
  // A folder in place of a file is refused like a missing file.
  EXPECT_FALSE(snapshot::load(dir_));
}

}  // namespace
}  // namespace kelvo::file_index
