// The scripts watcher on real inotify, its bursts coalesced on a manual clock.

#include "kelvo/scripts/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "kelvo/base/clock.h"
#include "kelvo/host/timer_service.h"
#include "temp_directory.h"

namespace kelvo::scripts {
namespace {

namespace fs = std::filesystem;

// Waits, within a generous bound, until `done` holds.
bool eventually(const std::function<bool()>& done) {
  // At least ten seconds of sleeping in all, but a condition that already holds returns without
  // any sleep.
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

// Kernel watches held by this process, over all its inotify instances.
int inotify_watches_of_this_process() {
  // Linux writes one "inotify wd:" line per watch into the descriptor's fdinfo entry, so counting
  // those lines gives the kernel's own view rather than the watcher's.
  int watches = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor that has gone since it was listed yields an empty path through the error
    // overload, and is skipped instead of throwing.
    if (fs::read_symlink(fd.path(), error).string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    // The comparison adds 0 or 1 for each line.
    for (std::string line; std::getline(info, line);) watches += line.starts_with("inotify wd:");
  }
  return watches;
}

// `inotifywait -m` on one directory, its reports kept as "KIND|name" lines.
class InotifyWait {
 public:
  // Standard error goes into the same pipe as standard output, because inotifywait announces that
  // its watches are established there. The parent closes its own copy of the write end; otherwise
  // the reader would never see the end of the pipe.
  explicit InotifyWait(const fs::path& directory) {
    int pipe_fds[2];
    // Close-on-exec keeps the original descriptors out of the child. The copies made by dup2 do
    // not inherit the flag and stay open as its outputs.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    const std::string path = directory.string();
    // -m keeps the tool reporting after the first event. %f is empty when the event concerns the
    // directory itself.
    const char* argv[] = {
        "inotifywait", "-m",
        "-e",          "create,delete,move,close_write,attrib,delete_self,move_self",
        "--format",    "%e|%f",
        path.c_str(),  nullptr};
    if (::posix_spawnp(&pid_, "inotifywait", &actions, nullptr, const_cast<char**>(argv),
                       environ) != 0)
      pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The descriptor is captured by value, since the array is gone when the constructor returns.
    // The thread owns it from here and closes it after the last read.
    reader_ = std::thread([this, fd = pipe_fds[0]] { read_lines(fd); });
  }

  // The order matters: ending the child closes the last write end, which ends the reader's loop,
  // and only then can the join return. Joining first would wait for a tool that runs until it is
  // told to stop.
  ~InotifyWait() {
    // A failed spawn leaves -1 here, and kill with -1 would signal every process this one may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    reader_.join();
  }

  // Tests wait for this before the first change, since inotify does not report what happened
  // before a watch existed.
  bool established() const {
    return eventually([this] {
      std::lock_guard lock(mutex_);
      return established_;
    });
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // A read may end in the middle of a line, so the remainder waits in pending. From
  // "CREATE|a.sh\nCLO" one line is taken and "CLO" is kept for the next chunk. Lines that are
  // neither the announcement nor contain '|' are dropped.
  void read_lines(int fd) {
    std::string pending;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
      pending.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        if (line == "Watches established.")
          established_ = true;
        else if (line.find('|') != std::string::npos)
          lines_.push_back(std::move(line));
      }
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  // Guards the announcement flag and the lines, which the reader thread fills while the test
  // thread polls them; mutable so that the const accessors can lock it.
  mutable std::mutex mutex_;
  bool established_ = false;
  std::vector<std::string> lines_;
  std::thread reader_;
};

// What the stream should tell for each of inotifywait's reports.
std::vector<std::string> as_stream_events(const std::vector<std::string>& reports) {
  std::vector<std::string> events;
  for (const auto& report : reports) {
    const std::string kinds = report.substr(0, report.find('|'));
    const std::string name = report.substr(report.find('|') + 1);
    // Whatever is neither a write, an attribute change nor an arrival counts as a removal, so
    // MOVED_FROM, DELETE_SELF and MOVE_SELF end up there. For example "CREATE,ISDIR|sub" becomes
    // "Create|sub", and "DELETE_SELF|" becomes "Remove|" with an empty name.
    const std::string kind =
        kinds.find("CLOSE_WRITE") != std::string::npos || kinds.starts_with("ATTRIB") ? "Modify"
        : kinds.starts_with("CREATE") || kinds.starts_with("MOVED_TO")                ? "Create"
                                                                                      : "Remove";
    events.push_back(kind + "|" + name);
  }
  return events;
}

// File events arrive in real time, but the coalescing window passes only when a test advances the
// timers. That is why both helpers first wait on the real clock and then move the manual one.
// Reading the count also clears it, so each call answers for its own burst.
class WatcherTest : public ::testing::Test {
 protected:
  // Waits (bounded) until a notification has armed the coalescing timer,
  // then lets the window pass; answers how many changes were told.
  int settle() {
    for (int i = 0; i < 5000 && timers->pending_count() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timers->advance(kCoalesceWindow);
    return changes.exchange(0);
  }

  // Lets late notifications of the last change land, then their window pass.
  int drain() {
    // A real sleep, because when no notification is expected there is no condition to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    timers->advance(kCoalesceWindow);
    return changes.exchange(0);
  }

  testing::TempDir dir;
  fs::path watched = fs::canonical(dir.path());
  ManualClock clock;
  std::shared_ptr<host::ManualTimerService> timers =
      std::make_shared<host::ManualTimerService>(clock);
  std::atomic<int> changes{0};
  // Declared last and therefore destroyed first, while the timers and the counter its callback
  // touches still exist.
  ScriptsWatcher watcher{platform::inotify_stream_factory(), timers, [this] { ++changes; }};
};

TEST_F(WatcherTest, EachKindOfChangeIsToldOnceAfterItsBurst) {
  ASSERT_TRUE(watcher.set_directories({watched.string()}).has_value());
  const fs::path file = watched / "a.sh";
  // Each step works on what the one before left: a.sh is created, made executable and renamed to
  // b.sh, which is then appended to and removed.
  const std::function<void()> changes_of_a_file[] = {
      [&] { std::ofstream(file) << "#!/bin/sh\n"; },
      [&] { ::chmod(file.c_str(), 0755); },
      [&] { fs::rename(file, watched / "b.sh"); },
      [&] { std::ofstream(watched / "b.sh", std::ios::app) << "echo\n"; },
      [&] { fs::remove(watched / "b.sh"); },
  };
  for (const auto& change : changes_of_a_file) {
    change();
    // At least one rather than exactly one, because an event that lands after the window was
    // advanced opens another.
    EXPECT_GE(settle(), 1);
  }
  drain();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 100; ++i) std::ofstream(watched / ("t" + std::to_string(i))) << i;
#pragma GCC diagnostic pop
  int told = settle();
  told += drain();
  EXPECT_GE(told, 1);
  // One hundred files may be told once for the window in settle and once more for events that
  // landed late and passed in drain.
  EXPECT_LE(told, 2);
  // Nothing inside a subdirectory is watched.
  fs::create_directories(watched / "sub");
  // Creating "sub" is itself a change in the watched directory, so it has to be flushed before the
  // count of zero below means anything.
  drain();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 5; ++i) std::ofstream(watched / "sub" / ("s" + std::to_string(i))) << i;
#pragma GCC diagnostic pop
  EXPECT_EQ(drain(), 0);
}

TEST_F(WatcherTest, TwoPathsOfOneDirectoryShareItsWatch) {
  fs::create_symlink(watched, dir.path() / "alias");
  const std::string alias = (dir.path() / "alias").string();
  ASSERT_TRUE(watcher.set_directories({watched.string(), alias, "~/missing"}).has_value());
  EXPECT_EQ(watcher.directories().size(), 3u);  // the one that failed stays listed
  // Two paths of one directory and one that does not exist leave a single kernel watch.
  EXPECT_EQ(inotify_watches_of_this_process(), 1);
  ASSERT_TRUE(watcher.set_directories({alias}).has_value());
  // The first path has gone but the alias still needs the watch, so it must survive the change of
  // list.
  EXPECT_EQ(inotify_watches_of_this_process(), 1);
  std::ofstream(watched / "x") << 1;
  // One write is told once, not once for each path that led to the directory.
  EXPECT_EQ(settle(), 1);
}

// The stream the watcher builds, with its filter, tells what inotifywait on the
// same directory reports, step by step: entries only, nothing from inside a
// subdirectory, and at the end the directory's own deletion or move.
TEST_F(WatcherTest, TellsWhatInotifywaitReports) {
  const std::pair<std::string, std::function<void(const fs::path&)>> endings[] = {
      {"deleted", [](const fs::path& scripts) { fs::remove_all(scripts); }},
      {"moved away", [&](const fs::path& scripts) { fs::rename(scripts, watched / "moved"); }},
  };
  for (const auto& [ending, end] : endings) {
    SCOPED_TRACE(ending);
    const fs::path scripts = watched / "scripts";
    fs::create_directories(scripts);
    std::mutex mutex;
    std::vector<std::string> told;
    // Wraps the real stream: each event is noted for the comparison and then handed on, so the
    // watcher behaves as it would without the recording.
    platform::FsEventStreamFactory recording = [&](platform::FsEventHandler handler,
                                                   platform::FsWatchFilter filter) {
      // The handler is copied into the lambda because the parameter ends with this call, while the
      // stream goes on using it.
      return platform::open_inotify_stream(
          [&, handler](const platform::FsEvent& event) {
            {
              // The lock covers only the recording. It is released before the watcher's own
              // handler runs.
              std::lock_guard lock(mutex);
              const std::string name =
                  event.path == scripts.string() ? "" : fs::path(event.path).filename().string();
              // Indexed by the numeric value of the event's kind, so the order of these names must
              // follow the enum's.
              const char* kinds[] = {"Create", "Modify", "Remove"};
              told.push_back(kinds[static_cast<int>(event.kind)] + ("|" + name));
            }
            handler(event);
          },
          std::move(filter));
    };
    ScriptsWatcher recorded(recording, timers, [this] { ++changes; });
    InotifyWait reference(scripts);
    // Both observers must be in place before the first step, or one list would hold events the
    // other never saw.
    ASSERT_TRUE(reference.established());
    ASSERT_TRUE(recorded.set_directories({scripts.string()}).has_value());

    const fs::path file = scripts / "a.sh";
    const std::pair<std::string, std::function<void()>> steps[] = {
        {"create", [&] { std::ofstream(file) << "#!/bin/sh\n"; }},
        {"chmod", [&] { ::chmod(file.c_str(), 0755); }},
        {"rename", [&] { fs::rename(file, scripts / "b.sh"); }},
        {"touch", [&] { ::utimensat(AT_FDCWD, (scripts / "b.sh").c_str(), nullptr, 0); }},
        {"delete", [&] { fs::remove(scripts / "b.sh"); }},
        {"mkdir", [&] { fs::create_directory(scripts / "sub"); }},
        // Only the marker after the subdirectory's change is reported.
        {"subdirectory change",
         [&] {
           // A step counts as finished only once a new report is in, and the change inside "sub"
           // yields none. The marker supplies one, and anything leaking from "sub" would show up
           // ahead of it.
           std::ofstream(scripts / "sub" / "inner") << 1;
           fs::remove(scripts / "sub" / "inner");
           std::ofstream(scripts / "marker") << 1;
         }},
        {ending, [&] { end(scripts); }},
    };
    for (const auto& [step, change] : steps) {
      SCOPED_TRACE(step);
      if (step == ending) {
        // Flushes what the earlier steps left and clears the count, so that the settle after the
        // loop can be satisfied only by the directory's own ending.
        timers->advance(kCoalesceWindow);
        changes = 0;
      }
      // Without this count the comparison would already hold from the previous step, before any
      // event of this one had arrived.
      const std::size_t before = reference.lines().size();
      change();
      // The ending's events come one by one: the step is over only once the
      // directory's own is in.
      const auto same = [&] {
        // Copied before the recording's mutex is taken, so the two locks are never held together.
        const auto reported = reference.lines();
        std::lock_guard lock(mutex);
        return reported.size() > before && as_stream_events(reported) == told &&
               (step != ending || told.back() == "Remove|");
      };
      // On a timeout the lists are compared once more, so that the failure prints both of them.
      if (!eventually(same)) {
        std::lock_guard lock(mutex);
        ASSERT_EQ(as_stream_events(reference.lines()), told);
      }
    }
    EXPECT_EQ(told.back(), "Remove|");
    EXPECT_GE(settle(), 1);
    // After the "deleted" ending there is nothing here, and remove_all accepts a path that does
    // not exist.
    fs::remove_all(watched / "moved");
  }
}

TEST(ScriptsWatcher, AStreamThatCannotBeCreatedIsReportedAndTriedAgain) {
  int attempts = 0;
  platform::FsEventStreamFactory failing = [&](platform::FsEventHandler handler,
                                               platform::FsWatchFilter filter)
      -> Expected<std::unique_ptr<platform::FsEventStream>, platform::PlatformError> {
    // Only the first call fails; later ones open a real stream.
    if (++attempts == 1) return Unexpected(platform::PlatformError::os_api("too many instances"));
    return platform::open_inotify_stream(std::move(handler), std::move(filter));
  };
  ScriptsWatcher watcher(failing, nullptr, [] {});
  auto first = watcher.set_directories({"/tmp"});
  ASSERT_FALSE(first.has_value());
  // The watcher puts its own prefix before the platform's message.
  EXPECT_EQ(first.error().message(), "scripts watcher init: too many instances");
  EXPECT_FALSE(watcher.watching());
  // The list is the same as in the failed call, yet it must not pass for unchanged: the factory
  // has to be asked again.
  EXPECT_TRUE(watcher.set_directories({"/tmp"}).has_value());
  EXPECT_TRUE(watcher.watching());
}

}  // namespace
}  // namespace kelvo::scripts
