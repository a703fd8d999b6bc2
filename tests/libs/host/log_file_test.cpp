/*
 * Drives a real LogFile against temporary directories and a hand-moved clock, then reads the files
 * back to see what was kept. The clock starts at kStart and moves only when a test advances it, so
 * line prefixes and rotated file names are predictable. Records reach the log either through write
 * directly or through the process-wide sink, and both routes end in the file that current_path
 * names. Paths are taken from the log or listed from the directory after the writes, since
 * rotation changes which files exist.
 */
#include "kelvo/host/log_file.h"

#include "temp_directory.h"

namespace kelvo::host {
namespace {

using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using namespace std::chrono_literals;

// 2026-12-15 18:43:08.250 UTC
const Clock::Wall kStart{std::chrono::milliseconds(1'797'360'188'250)};

// directory_iterator gives entries in no set order, so the names are sorted before anyone indexes
// them. With '.' sorting before '_', "kelvo.log" comes first and the rotated "kelvo_<date>_<time>"
// names follow by time.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The time is cut to whole seconds: the 250 ms in kStart leave no trace in the line. The line ends
// with its own newline, so records can be appended as they are.
TEST(LogLine, HoldsUtcDateTimeSourceLevelAndMessage) {
  EXPECT_EQ(format_log_line({LogLevel::Warn, "kelvo::launcher", "[launcher] failed"}, kStart),
            "[2026-12-15][18:43:08][kelvo::launcher][WARN] [launcher] failed\n");
}

TEST(LogLevels, QuietSourcesKeepOnlyWarningsAndErrors) {
  struct Case {
    const char* source;
    bool quiet;
  };
  // The pairs probe where a name stops matching: "glob" is quiet but "globber" is not, while both
  // "http_client" and "http_client_util" are. A module path below a quiet source, such as
  // "fs_watch::inotify", is quiet too.
  for (const Case& c :
       {Case{"http_client", true}, Case{"fs_watch::inotify", true}, Case{"glob", true},
        Case{"globber", false}, Case{"kelvo::bootstrap", false}, Case{"http_client_util", true}}) {
    EXPECT_EQ(is_quiet_source(c.source), c.quiet) << c.source;
  }
  TempDir dir;
  ManualClock clock(kStart);
  // The test does not create "logs" itself, so the log has to make its own directory before the
  // first record can be read back.
  LogFile log({.directory = dir / "logs"}, clock);
  log.write({LogLevel::Debug, "http_client", "dropped"});
  log.write({LogLevel::Info, "http_client::pool", "dropped"});
  log.write({LogLevel::Warn, "http_client", "kept warn"});
  log.write({LogLevel::Debug, "kelvo::core", "kept debug"});
  auto text = read_file(log.current_path());
  EXPECT_EQ(log.current_path().filename(), "kelvo.log");
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("dropped")));
  EXPECT_THAT(text, ::testing::HasSubstr("kept warn"));
  EXPECT_THAT(text, ::testing::HasSubstr("kept debug"));
}

TEST(LogRotation, KeepsTheCurrentFileAndTheTwoNewestOlderOnes) {
  TempDir dir;
  ManualClock clock(kStart);
  // A three-digit record takes 148 bytes here: 42 of prefix, 100 of x, 5 of " #199" and a newline.
  // So at most 13 fit in 2'000 bytes, and 200 records need at least 16 files, far more than the
  // three that may stay.
  LogFile log({.directory = dir.path(), .max_file_bytes = 2'000}, clock);
  const std::string message(100, 'x');
  for (int i = 0; i < 200; ++i) {
    log.write({LogLevel::Info, "kelvo::test", message + " #" + std::to_string(i)});
    // One second per record gives rotated files distinct times. The last record falls at 18:46:27,
    // which is why the name pattern can fix the minute's first digit as 4.
    clock.advance(1s);
  }
  auto names = files_in(dir.path());
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names.front(), "kelvo.log");
  for (std::size_t i = 1; i < 3; ++i)
    EXPECT_THAT(names[i], ::testing::MatchesRegex("kelvo_2026-12-15_18-4[0-9]-[0-9]+\\.log"));
  // No file goes past the limit, and the newest record is in the current file.
  for (const auto& name : names) EXPECT_LE(std::filesystem::file_size(dir / name), 2'000u);
  EXPECT_THAT(read_file(dir / "kelvo.log"), ::testing::HasSubstr("#199"));
  // The older files are the newest ones: the record just before the current
  // file's first is in one of them.
  auto current = read_file(dir / "kelvo.log");
  // stoi stops at the newline after the number, so this yields the number of the current file's
  // first record. If that is 195, the next check looks for "#194" in names[2], the later of the
  // two rotated names. The newline in the searched text stops a short number from matching the
  // start of a longer one.
  auto first_number = std::stoi(current.substr(current.find('#') + 1));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  EXPECT_THAT(read_file(dir / names[2]),
              ::testing::HasSubstr("#" + std::to_string(first_number - 1) + "\n"));
#pragma GCC diagnostic pop
}

TEST(LogRotation, RotationsWithinOneSecondDoNotOverwriteEachOther) {
  TempDir dir;
  ManualClock clock(kStart);
  // A record is about 165 bytes, so a second one would pass the 200-byte limit and nearly every
  // write rotates. The clock stands still, so the time alone cannot tell the rotated names apart.
  LogFile log({.directory = dir.path(), .max_file_bytes = 200}, clock);
  for (int i = 0; i < 20; ++i)
    log.write({LogLevel::Info, "kelvo::test", std::string(120, 'y') + std::to_string(i)});
  auto names = files_in(dir.path());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_THAT(read_file(dir / "kelvo.log"), ::testing::HasSubstr("y19"));
  // The two older files are joined because names from the same second need not sort by age; it is
  // enough that record 18 survived in one of them.
  EXPECT_THAT(read_file(dir / names[1]) + read_file(dir / names[2]), ::testing::HasSubstr("y18"));
}

TEST(LogFile, MirrorsKeptRecordsAndServesAsTheProcessSink) {
  TempDir dir;
  ManualClock clock(kStart);
  // Held by pointer so that the log can be destroyed in mid-test while its sink is still in hand.
  auto log = std::make_unique<LogFile>(LogFileOptions{.directory = dir.path()}, clock);
  std::vector<std::string> mirrored;
  log->set_mirror([&](const LogRecord& record) {
    mirrored.push_back(record.message);
    // This goes back through the process sink into the same log while the mirror is running.
    // Mirroring it as well would call this function again without end.
    kelvo::log_info("kelvo::gateway", "logged while mirroring");  // written, not mirrored again
  });
  auto previous = kelvo::set_log_sink(log->sink());
  kelvo::log_info("kelvo::test", "through the facade");
  kelvo::log_debug("websocket_client", "quiet");
  // Putting the earlier sink back returns the log's own one, which keeps later tests from writing
  // here and lets this test call it directly.
  auto sink = kelvo::set_log_sink(std::move(previous));
  // One entry shows two things: the nested record was not mirrored, and the quiet source's debug
  // record was dropped before the mirror as well as before the file.
  EXPECT_EQ(mirrored, (std::vector<std::string>{"through the facade"}));
  // Copied out now because the log is gone by the time the file is read.
  auto path = log->current_path();
  log.reset();
  sink({LogLevel::Error, "kelvo::test", "after the file is gone"});  // harmless
  EXPECT_THAT(read_file(path), ::testing::HasSubstr("[kelvo::test][INFO] through the facade"));
  EXPECT_THAT(read_file(path), ::testing::HasSubstr("logged while mirroring"));
}

TEST(LogFile, StartsAgainWhenItsDirectoryIsEmptiedUnderIt) {
  TempDir dir;
  ManualClock clock(kStart);
  LogFile log(LogFileOptions{.directory = dir.path() / "logs"}, clock);
  log.write({LogLevel::Warn, "kelvo::test", "before the wipe"});
  std::filesystem::remove_all(dir.path() / "logs");  // what a factory reset does
  // On POSIX systems a file that was removed while open still accepts writes, which then vanish
  // with it. The log therefore has to notice the loss and make both directory and file again for
  // this record to be readable by path.
  log.write({LogLevel::Warn, "kelvo::test", "after the wipe"});
  EXPECT_THAT(read_file(log.current_path()), ::testing::HasSubstr("after the wipe"));
}

}  // namespace
}  // namespace kelvo::host
