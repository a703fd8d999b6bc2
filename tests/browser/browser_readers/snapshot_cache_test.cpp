// Copies of live databases: reuse within the time to live while the three
// files keep their fingerprint, a fresh copy otherwise, one copy for
// concurrent callers, copies that outlive their entry, and what is refused.

#include "kelvo/browser_readers/snapshot_cache.h"

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "kelvo/base/clock.h"
#include "temp_directory.h"

namespace kelvo::browser_readers {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::read_file;
using kelvo::testing::TempDir;

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Moves a file's modification time by one second, its size kept.
void touch_later(const std::filesystem::path& path) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  const struct timeval times[2] = {{info.st_atime, 0}, {info.st_mtime + 1, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

struct CacheFixture : ::testing::Test {
  TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::filesystem::path root = dir / "cache/browser-snapshots";
  SnapshotCache cache{root, clock};
  std::filesystem::path source = dir / "History";

  void SetUp() override { write(source, "database"); }

  std::shared_ptr<const Snapshot> copy() {
    auto snapshot = cache.copy_for_read(source);
    EXPECT_TRUE(snapshot) << snapshot.error();
    return snapshot ? *snapshot : nullptr;
  }
};

TEST_F(CacheFixture, CopiesTheDatabaseWithItsSideFilesIntoAPrivateDirectory) {
  write(dir / "History-wal", "wal");
  const auto snapshot = copy();
  EXPECT_EQ(snapshot->path().filename(), "History");
  EXPECT_EQ(snapshot->path().parent_path(), snapshot->dir());
  EXPECT_EQ(snapshot->dir().parent_path(), root);
  EXPECT_EQ(read_file(snapshot->path()), "database");
  EXPECT_EQ(read_file(snapshot->dir() / "History-wal"), "wal");
  EXPECT_FALSE(std::filesystem::exists(snapshot->dir() / "History-shm"));
  struct stat info {};
  ASSERT_EQ(::stat(snapshot->dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(CacheFixture, ReusesTheCopyUntilItIsFortyFiveSecondsOld) {
  const auto first = copy();
  clock->advance(44s);
  EXPECT_EQ(copy(), first);
  clock->advance(1s);
  const auto second = copy();
  EXPECT_NE(second, first);
  EXPECT_EQ(cache.entry_count(), 1u);
}

TEST_F(CacheFixture, CopiesAgainWhenAnyFingerprintPartChanges) {
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"database grows", [&] { write(source, "database, longer"); }},
      {"database touched", [&] { touch_later(source); }},
      {"wal appears", [&] { write(dir / "History-wal", "w"); }},
      {"wal grows", [&] { write(dir / "History-wal", "ww"); }},
      {"wal touched", [&] { touch_later(dir / "History-wal"); }},
      {"shm appears", [&] { write(dir / "History-shm", "s"); }},
      {"shm touched", [&] { touch_later(dir / "History-shm"); }},
      {"wal disappears", [&] { std::filesystem::remove(dir / "History-wal"); }},
      {"shm disappears", [&] { std::filesystem::remove(dir / "History-shm"); }},
  };
  auto previous = copy();
  for (const auto& [what, change] : changes) {
    change();
    const auto next = copy();
    EXPECT_NE(next, previous) << what;
    EXPECT_EQ(copy(), next) << what << ": unchanged again";
    previous = next;
  }
}

TEST_F(CacheFixture, AHeldCopyOutlivesItsEvictionAndGoesWithItsLastHolder) {
  auto held = copy();
  const auto held_dir = held->dir();
  clock->advance(45s);
  cache.evict_expired();
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.lock_count(), 0u);
  EXPECT_EQ(read_file(held->path()), "database");
  held.reset();
  EXPECT_FALSE(std::filesystem::exists(held_dir));
}

TEST_F(CacheFixture, ConcurrentCallersForOnePathShareOneCopy) {
  std::vector<std::shared_ptr<const Snapshot>> got(8);
  std::vector<std::thread> threads;
  for (auto& slot : got) threads.emplace_back([&] { slot = *cache.copy_for_read(source); });
  for (auto& thread : threads) thread.join();
  for (const auto& snapshot : got) EXPECT_EQ(snapshot, got.front());
  std::size_t copies = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root)) ++copies;
  EXPECT_EQ(copies, 1u);
}

TEST_F(CacheFixture, RefusesWhatIsNoRegularFileAndLeavesNothingBehind) {
  EXPECT_EQ(cache.copy_for_read("missing/History").error(),
            "source does not exist: missing/History");
  const auto fifo = dir / "Fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto refused = cache.copy_for_read(fifo);  // must not wait for a writer
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not a regular file"), std::string::npos) << refused.error();
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

// A browser writing while the copy is made: the copy that may be torn is
// made again, and a database that never holds still fails the copy whole.
TEST(SnapshotCache, ADatabaseRewrittenWhileItIsCopiedIsCopiedAgainOrRefused) {
  struct Case {
    std::string what;
    std::string written;  // the file written to after each of the first copies of the database
    int writes;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"the database, once", "History", 1, true},
      {"the write-ahead log, twice", "History-wal", 2, true},
      {"the database, at every copy", "History", SnapshotCache::kCopyAttempts, false},
  };
  for (const auto& [what, written, writes, copied] : cases) {
    TempDir dir;
    const auto source = dir / "History";
    write(source, "version 0");
    write(dir / "History-wal", "wal 0");
    int copies = 0;
    const auto root = dir / "snapshots";
    SnapshotCache cache(root, std::make_shared<ManualClock>(), SnapshotCache::kTimeToLive,
                        [&](const std::filesystem::path& from,
                            const std::filesystem::path& to) -> Expected<void, std::string> {
                          std::filesystem::copy_file(from, to);
                          if (from == source && copies < writes) {
                            ++copies;
                            std::ofstream(dir / written, std::ios::app) << " and " << copies;
                          }
                          return {};
                        });
    const auto snapshot = cache.copy_for_read(source);
    ASSERT_EQ(snapshot.has_value(), copied) << what;
    if (copied) {
      EXPECT_EQ(read_file((*snapshot)->path()), read_file(source)) << what;
      EXPECT_EQ(read_file(sidecar_path((*snapshot)->path(), "-wal")),
                read_file(dir / "History-wal"))
          << what;
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 1) << what;
    } else {
      EXPECT_EQ(snapshot.error(),
                "the database kept changing while it was copied: " + source.string());
      EXPECT_EQ(cache.entry_count(), 0u);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 0) << what;
    }
  }
}

TEST(SnapshotCache, SweepsAnEarlierRunsCopiesAndEmptiesItsRootWhenItEnds) {
  TempDir dir;
  const auto root = dir / "browser-snapshots";
  std::filesystem::create_directories(root / "copy-left");
  write(dir / "History", "database");
  {
    SnapshotCache cache(root, std::make_shared<ManualClock>());
    EXPECT_FALSE(std::filesystem::exists(root / "copy-left"));
    ASSERT_TRUE(cache.copy_for_read(dir / "History"));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(SnapshotCache, SidecarPathAppendsTheSuffixToTheName) {
  EXPECT_EQ(sidecar_path("/p/History", "-wal"), std::filesystem::path("/p/History-wal"));
  EXPECT_EQ(sidecar_path("/p/places.sqlite", "-shm"),
            std::filesystem::path("/p/places.sqlite-shm"));
}

}  // namespace
}  // namespace kelvo::browser_readers
