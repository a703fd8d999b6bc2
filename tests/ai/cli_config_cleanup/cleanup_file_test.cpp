// The clean-up on real files: links, modes, the re-read that catches another
// writer, the marker, and the log lines that are its only report.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cleanup_fixture.h"
#include "config_transforms.h"
#include "kelvo/cli_config_cleanup/cli_config_cleanup.h"
#include "log_capture.h"

namespace kelvo::cli_config_cleanup::testing {
namespace {

// Runs the clean-up against real files in temporary folders and checks the outcome, the bytes left
// behind and the logged lines. The single-file tests call cleanup_file_atomic, which reads a file,
// transforms the text and reads the file again before replacing it. A hook ahead of that second
// read lets a test play the other writer at a fixed moment, while two tests use a real thread and
// a real process instead. The last group runs the clean-up over three config files and checks the
// marker, whose presence makes later runs skip the work.
const std::string kOurs = R"({"mcpServers":{"kelvo":{"command":"kelvo","args":["mcp-server"]}}})";
// The emptied mcpServers object stays in place, and the text is laid out afresh with two-space
// indents and a final newline.
const std::string kCleaned = "{\n  \"mcpServers\": {}\n}\n";
const std::string kOursToml = "[mcp_servers.kelvo]\ncommand = \"kelvo\"\nargs = [\"mcp-server\"]\n";

Transform json_transform() {
  return [](const std::string& text) { return cleanup_json_text(text, std::nullopt); };
}

unsigned mode_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  // The mask drops the file type bits, so the result can be compared directly with a mode such as
  // 0640.
  return info.st_mode & 0777;
}

// Keeps the clean-up's own lines and cuts off whatever the logger puts before the tag, so tests
// can compare whole lines.
std::vector<std::string> tagged(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (const auto at = line.find("[cli_config_cleanup] "); at != std::string::npos)
      out.push_back(line.substr(at));
  }
  return out;
}

TEST(CleanupFile, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  TempDir home;
  const fs::path target = home / "dotfiles/claude.json";
  write_file(target, kOurs);
  // The link and its target lie in different folders, so a rewrite that replaced the link itself
  // would leave the target unchanged and fail below.
  fs::create_symlink(target, home / ".claude.json");
  ai::testing::LogCapture log;

  EXPECT_EQ(cleanup_file_atomic(home / ".claude.json", json_transform()), CleanupOutcome::Removed);

  EXPECT_TRUE(fs::is_symlink(home / ".claude.json"));
  EXPECT_EQ(fs::read_symlink(home / ".claude.json"), target);
  EXPECT_EQ(read_file(target), kCleaned);
  EXPECT_EQ(strays(target.parent_path(), "claude.json"), std::vector<std::string>{});
  // The log names the path that was passed in, not the target it resolves to.
  EXPECT_EQ(tagged(log.lines()),
            std::vector<std::string>{"[cli_config_cleanup] " + (home / ".claude.json").string() +
                                     ": removed"});
}

TEST(CleanupFile, DanglingLinkIsUnreadableAndMissingFileNotPresent) {
  TempDir home;
  fs::create_symlink(home / "gone.json", home / ".claude.json");
  // The link exists although its target does not, so this counts as a file that cannot be read,
  // not as one that is absent. The link must also survive.
  EXPECT_EQ(cleanup_file_atomic(home / ".claude.json", json_transform()),
            CleanupOutcome::Unreadable);
  EXPECT_TRUE(fs::is_symlink(home / ".claude.json"));
  EXPECT_EQ(cleanup_file_atomic(home / "missing.json", json_transform()),
            CleanupOutcome::NotPresent);
}

TEST(CleanupFile, KeepsThePermissionBitsPastTheUmask) {
  TempDir home;
  // This umask strips the group and other bits from newly created files: a replacement created
  // with 0640 would end up as 0600. The bits must therefore be set again after creation. The umask
  // belongs to the whole process, so it is restored after the loop, and the EXPECT checks do not
  // return before that.
  const mode_t old_umask = ::umask(077);
  for (const unsigned mode : {0600u, 0640u, 0664u}) {
    const fs::path file = home / ".claude.json";
    write_file(file, kOurs);
    ::chmod(file.c_str(), mode);
    EXPECT_EQ(cleanup_file_atomic(file, json_transform()), CleanupOutcome::Removed);
    EXPECT_EQ(mode_of(file), mode);
  }
  ::umask(old_umask);
}

TEST(CleanupFile, FileChangingOnEveryReadIsBusyAfterThreeAttempts) {
  TempDir home;
  const fs::path file = home / ".claude.json";
  write_file(file, kOurs);
  int writes = 0;
  CleanupHooks hooks{.before_reread = [&] {
    // Each call adds one more trailing space, so the second read always differs from the first.
    // The text stays valid JSON with our entry in it, so each attempt gets as far as the second
    // read.
    write_file(file, kOurs + std::string(static_cast<std::size_t>(++writes), ' '));
  }};
  ai::testing::LogCapture log;

  EXPECT_EQ(cleanup_file_atomic(file, json_transform(), hooks), CleanupOutcome::Busy);

  EXPECT_EQ(writes, 3);
  EXPECT_EQ(read_file(file), kOurs + "   ");  // the other writer's last text
  EXPECT_EQ(strays(home.path(), ".claude.json"), std::vector<std::string>{});
  const std::string prefix = "[cli_config_cleanup] " + file.string() + ": ";
  // One line is logged for each attempt that saw a change, followed by a single line with the
  // outcome.
  EXPECT_EQ(tagged(log.lines()),
            (std::vector<std::string>{prefix + "file changed concurrently, retrying (attempt 1/3)",
                                      prefix + "file changed concurrently, retrying (attempt 2/3)",
                                      prefix + "file changed concurrently, retrying (attempt 3/3)",
                                      prefix + "left: busy"}));
}

TEST(CleanupFile, ChangeDuringOneAttemptIsReadAfreshAndKept) {
  TempDir home;
  const fs::path file = home / ".claude.json";
  write_file(file, kOurs);
  bool changed = false;
  const std::string theirs =
      R"({"mcpServers":{"kelvo":{"command":"kelvo","args":["mcp-server"]},"new":{"command":"x"}}})";
  CleanupHooks hooks{.before_reread = [&] {
    // Writes on the first attempt only, so the second finds the file steady and can finish.
    if (!changed) write_file(file, theirs);
    changed = true;
  }};

  EXPECT_EQ(cleanup_file_atomic(file, json_transform(), hooks), CleanupOutcome::Removed);
  // The new server is present and ours is gone, which shows that the second attempt transformed
  // the fresh text and not the one it read first.
  EXPECT_EQ(read_file(file),
            "{\n  \"mcpServers\": {\n    \"new\": {\n      \"command\": \"x\"\n    }\n  }\n}\n");
}

// Another program rewrites the file in a loop: whatever the outcome, the file
// ends whole, as one of the two writers wrote it, with no temporary left.
TEST(CleanupFile, RealConcurrentWriterNeverLosesItsWrite) {
  TempDir home;
  const fs::path file = home / ".claude.json";
  const std::string theirs =
      R"({"mcpServers":{"kelvo":{"command":"kelvo","args":["mcp-server"]}},"n":1})";
  write_file(file, kOurs);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The two texts alternate, starting with theirs, so successive writes always change the file.
    // Both hold our entry, so there is something to remove whichever one is read.
    for (int i = 0; !stop; ++i) write_file(file, i % 2 ? kOurs : theirs);
  });
  std::vector<CleanupOutcome> outcomes;
  for (int round = 0; round < 20; ++round)
    outcomes.push_back(cleanup_file_atomic(file, json_transform()));
  stop = true;
  // The file is read for the last time only after the join, when nobody writes any more. No ASSERT
  // stands before this line, because an early return would destroy a thread that is still joinable
  // and end the process.
  writer.join();
  for (CleanupOutcome outcome : outcomes) {
    EXPECT_TRUE(outcome == CleanupOutcome::Removed || outcome == CleanupOutcome::Busy ||
                outcome == CleanupOutcome::Unreadable ||  // a read met the writer's truncation
                outcome == CleanupOutcome::NotPresent)    // a read of an earlier round's rewrite
        << label(outcome);
  }
  // Four texts are possible: either of the writer's two, or the cleaned form of either. An empty
  // or partial file matches none of them.
  const std::string last = read_file(file);
  EXPECT_TRUE(last == kOurs || last == theirs || last == kCleaned ||
              last == "{\n  \"mcpServers\": {},\n  \"n\": 1\n}\n")
      << last;
  EXPECT_EQ(strays(home.path(), ".claude.json"), std::vector<std::string>{});
}

// Another process keeps rewriting the file, faster than a rewrite reaches the
// disk: an attempt sees it change, and after three the file is left to it.
TEST(CleanupFile, WriterInAnotherProcessMakesTheFileBusy) {
  TempDir home;
  const fs::path file = home / ".claude.json";
  const fs::path stop = home / "stop";
  write_file(file, kOurs);
  const std::string script = (test_source_dir() / "busy_writer.py").string();
  std::vector<std::string> argv = {"python3", script, file.string(), stop.string()};
  std::vector<char*> args;
  // The pointers refer into the strings of argv, which must stay alive and unchanged until the
  // process is spawned. The null pushed afterwards marks the end of the list, as posix_spawnp
  // requires.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t writer = 0;
  ASSERT_EQ(::posix_spawnp(&writer, "python3", nullptr, nullptr, args.data(), environ), 0);
  // Waits up to ten seconds, 1000 steps of 10 ms, for the writer's first change. Without this the
  // rounds could begin before there is any competition for the file.
  for (int waited = 0; read_file(file) == kOurs && waited < 1000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ai::testing::LogCapture log;

  // A writer slowed by a loaded machine may let a round through: rounds go on
  // until one finds it busy.
  bool busy = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!busy && std::chrono::steady_clock::now() < until)
    busy = cleanup_file_atomic(file, json_transform()) == CleanupOutcome::Busy;
  // The stop file is written before waitpid, which blocks until the writer exits. Only after that
  // is the file read again, so the checks below see its final text.
  write_file(stop, "");
  ::waitpid(writer, nullptr, 0);

  EXPECT_TRUE(busy);
  const std::vector<std::string> lines = tagged(log.lines());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[cli_config_cleanup] " + file.string() + ": left: busy");
  EXPECT_TRUE(kelvo::Json::parse(read_file(file)).contains("n"));  // the writer's text
  // The stop file is the test's own, so finding it alone means that no temporary was left behind.
  EXPECT_EQ(strays(home.path(), ".claude.json"), std::vector<std::string>{"stop"});
}

TEST(RunCleanup, CleansTheThreeFilesWritesTheMarkerThenSkips) {
  TempDir root;
  const fs::path home = root / "home";
  const fs::path data = root / "data/org.kelvo";
  write_file(home / ".claude.json", kOurs);
  // Valid JSON, but an array where an object is needed. It is reported as unreadable, and the
  // marker is written all the same.
  write_file(home / ".gemini/config/mcp_config.json", R"([1])");
  write_file(home / ".codex/config.toml", kOursToml);
  ai::testing::LogCapture log;

  const CleanupReport report = run_cleanup(home, data, std::nullopt);

  EXPECT_FALSE(report.skipped);
  EXPECT_EQ(report.outcomes, (std::array{CleanupOutcome::Removed, CleanupOutcome::Unreadable,
                                         CleanupOutcome::Removed}));
  // The file held nothing but our table, so it ends up empty but is not deleted.
  EXPECT_EQ(read_file(home / ".codex/config.toml"), "");
  EXPECT_EQ(read_file(data / std::string(kMarkerName)), "done\n");
  EXPECT_EQ(tagged(log.lines()).size(), 3u);

  // Puts our entry back, so that a second run which did any work would be visible. The marker
  // alone must make it skip.
  write_file(home / ".claude.json", kOurs);
  EXPECT_TRUE(run_cleanup(home, data, std::nullopt).skipped);
  EXPECT_EQ(read_file(home / ".claude.json"), kOurs);
}

TEST(RunCleanup, MissingFilesOnlyStillWriteTheMarker) {
  TempDir root;
  ai::testing::LogCapture log;
  const CleanupReport report = run_cleanup(root / "home", root / "data", std::nullopt);
  EXPECT_EQ(report.outcomes, (std::array{CleanupOutcome::NotPresent, CleanupOutcome::NotPresent,
                                         CleanupOutcome::NotPresent}));
  // The test never creates the data folder, so the run has to make it before it can write the
  // marker.
  EXPECT_TRUE(fs::exists(root / "data" / std::string(kMarkerName)));
  const std::vector<std::string> lines = tagged(log.lines());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "[cli_config_cleanup] " + (root / "home/.codex/config.toml").string() +
                          ": not present");
}

TEST(RunCleanup, BusyFileLeavesNoMarkerSoTheNextStartTriesAgain) {
  TempDir root;
  const fs::path home = root / "home";
  write_file(home / ".codex/config.toml", kOursToml);
  int writes = 0;
  CleanupHooks hooks{.before_reread = [&] {
    // Extra newlines keep the TOML valid with our table in it, while making each second read
    // differ from the first.
    write_file(home / ".codex/config.toml",
               kOursToml + std::string(static_cast<std::size_t>(++writes), '\n'));
  }};
  ai::testing::LogCapture log;

  EXPECT_EQ(run_cleanup(home, root / "data", std::nullopt, hooks).outcomes[2],
            CleanupOutcome::Busy);
  EXPECT_FALSE(fs::exists(root / "data" / std::string(kMarkerName)));
  EXPECT_EQ(tagged(log.lines()).back(),
            "[cli_config_cleanup] a config file was busy; will retry on next start");

  // Without the hook the file holds still. The outcome is Removed instead of a skip because the
  // busy run left no marker, and this time the marker is written.
  EXPECT_EQ(run_cleanup(home, root / "data", std::nullopt).outcomes[2], CleanupOutcome::Removed);
  EXPECT_TRUE(fs::exists(root / "data" / std::string(kMarkerName)));
}

TEST(RunCleanup, StartUpCallNeedsBothFoldersAndUsesTheExecutableName) {
  TempDir root;
  ai::testing::LogCapture log;
  // An empty data path and an absent home each end the call with one log line. The second call
  // does have a data folder but must not leave a marker there, or the last call of this test would
  // skip.
  run_cleanup_if_needed({}, root / "home", "/usr/bin/kelvo");
  run_cleanup_if_needed(root / "data", std::nullopt, "/usr/bin/kelvo");
  EXPECT_EQ(tagged(log.lines()),
            (std::vector<std::string>{"[cli_config_cleanup] could not resolve app_data_dir",
                                      "[cli_config_cleanup] could not resolve home_dir"}));

  write_file(
      root / "home/.claude.json",
      R"({"mcpServers":{"kelvo":{"command":"/opt/x/kelvo-nightly","args":["mcp-server"]}}})");
  // The entry's command ends in kelvo-nightly, the file name of the executable path given here,
  // and that is how it is recognised as ours.
  run_cleanup_if_needed(root / "data", root / "home", "/opt/x/kelvo-nightly");
  EXPECT_EQ(read_file(root / "home/.claude.json"), kCleaned);
}

}  // namespace
}  // namespace kelvo::cli_config_cleanup::testing
