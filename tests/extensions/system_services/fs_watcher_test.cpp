// File watches through the application on real trees with real inotify:
// the pattern coverage (spelled and resolved), the limits, the strict
// options, and the coalesced change reports on the manual clock, beside
// `inotifywait -m -r` on the same roots as the reference for which changed.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "matcher.h"
#include "quiet_child.h"
#include "support.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// Both matcher functions work on plain strings here: the home folder is passed in and none of
// these paths has to exist, so a failure points at the matching itself rather than at the watcher
// or the disk.
TEST(FsWatchMatcher, CoverageAndCoalescing) {
  const std::filesystem::path home = "/home/u";
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool covered;
  };
  for (const auto& c : std::vector<Case>{{{"~/Notes/**"}, "/home/u/Notes", true},
                                         {{"~/Notes/**"}, "/home/u/Notes/a.md", true},
                                         {{"~/Notes/**"}, "/home/u/Other", false},
                                         {{"~/*.md"}, "/home/u/deep/er.md", true},
                                         {{"~/{a,b}"}, "/home/u/b", true},
                                         {{"~/A"}, "/home/u/a", false},
                                         {{"/tmp/x/?"}, "/tmp/x/y", true}}) {
    EXPECT_EQ(fs_watcher::paths_covered_by_patterns(c.patterns, {c.path}, home).has_value(),
              c.covered)
        << c.patterns[0] << " " << c.path;
  }
  // An empty pattern list is an error of its own, even when no path is asked for, so an extension
  // that declared nothing can't pass by asking for nothing.
  EXPECT_EQ(fs_watcher::paths_covered_by_patterns({}, {}, home).error().message(),
            "Validation error: fs:watch: extension declared no fs:watch patterns");
  using Roots = std::vector<std::string>;
  // A changed path goes to the first root in list order that contains it, not to the longest one.
  // With /a before /a/b the file /a/b/c counts for /a; the next check swaps the roots and gets
  // /a/b.
  EXPECT_EQ(fs_watcher::coalesce_to_roots({"/a/b/c"}, {"/a", "/a/b"}), Roots{"/a"});
  EXPECT_EQ(fs_watcher::coalesce_to_roots({"/a/b/c"}, {"/a/b", "/a"}), Roots{"/a/b"});
  // Two changes under /x give one entry, and the result does not follow the order of the changes,
  // since /y/1 came first. /ab belongs to no root: /a has to match up to a slash, not just as
  // leading text.
  EXPECT_EQ(fs_watcher::coalesce_to_roots({"/y/1", "/x/2", "/x/3", "/ab"}, {"/x", "/y", "/a"}),
            (Roots{"/x", "/y"}));
}

// Gives each test a fresh home folder and two extensions with different grants. Watches are
// created from the main page and their reports are read in the settings page, so a report seen
// here has reached a window that didn't ask for the watch.
class FsWatch : public ::testing::Test {
 protected:
  FsWatch() {
    home_ = app_.root() / "home";
    std::filesystem::create_directories(home_ / "Notes" / "sub");
    std::filesystem::create_directories(home_ / "Other");
    std::filesystem::create_directories(home_ / "Outside");
    grant(app_, "ext.a", {"fs:watch"}, {{"fs:watch", json::array({"~/Notes/**"})}});
    // ext.b may watch the whole home folder, so when it is refused ext.a's handle later, the
    // reason can only be ownership and not a narrower grant.
    grant(app_, "ext.b", {"fs:watch"}, {{"fs:watch", json::array({"~/**"})}});
  }
  InvokeResult create(json paths, json opts = nullptr) {
    json args{{"extensionId", "ext.a"}, {"paths", std::move(paths)}};
    // A null opts leaves the key out of the call altogether, which exercises the defaults instead
    // of an explicit null.
    if (!opts.is_null()) args["opts"] = std::move(opts);
    return app_.page("main").invoke("fs_watch_create", args);
  }
  // Moves the manual clock until the other window got `count` reports (or a
  // bounded number of rounds): the kernel's events arrive on their own thread.
  std::vector<RecordedEvent> reports(std::size_t count) {
    // At most 400 rounds: at least 2 s of real time for the kernel's events, and 8 s on the manual
    // clock for the debounce. The count is a total since the test began, not the number of new
    // reports, and on running out the shorter list is returned for the caller to check.
    for (int round = 0; round < 400; ++round) {
      if (other_window_.events_named("kelvo:fs-watch").size() >= count) break;
      std::this_thread::sleep_for(5ms);
      app_.advance(20ms);
    }
    return other_window_.events_named("kelvo:fs-watch");
  }

  TestApp app_;
  // Bound from app_, so it has to stay declared after it: members are initialized in the order of
  // declaration.
  TestPage& other_window_ = app_.page("settings");
  std::filesystem::path home_;
};

TEST_F(FsWatch, RefusalsInTheirOrder) {
  std::filesystem::create_directory_symlink(home_ / "Outside", home_ / "Notes" / "link");
  json sixty_five = json::array();
  // The same covered, existing folder 65 times over, so the number of entries is the one thing to
  // refuse, and repeated paths count towards the limit.
  for (int i = 0; i < 65; ++i) sixty_five.push_back("~/Notes");
  struct Case {
    const char* name;
    json paths;
    json opts;
    std::string detail;
  };
  const std::string notes = (home_ / "Notes").string();
  const std::vector<Case> cases = {
      {"outside", json::array({"~/Other"}), nullptr,
       "Validation error: fs:watch path '" + (home_ / "Other").string() +
           "' is not covered by any declared pattern"},
      {"missing", json::array({"~/Notes/none"}), nullptr,
       "Validation error: fs:watch path '" + notes +
           "/none' does not exist or is not accessible: No such file or directory"},
      {"through a link", json::array({"~/Notes/link"}), nullptr,
       "Validation error: fs:watch path '" + (home_ / "Outside").string() +
           "' is not covered by any declared pattern"},
      {"65 paths", sixty_five, nullptr,
       "Validation error: fs-watch limit exceeded: handle requested 65 paths (max 64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail(create(c.paths, c.opts)), c.detail);
  }
  // A negative delay, a fractional delay and a number in place of a boolean: each has to fail the
  // call rather than be rounded, converted or ignored.
  for (json opts : {json{{"debounceMs", -1}}, json{{"debounceMs", 1.5}}, json{{"recursive", 1}}})
    EXPECT_FALSE(create(json::array({"~/Notes"}), opts)) << opts.dump();
  EXPECT_EQ(detail(app_.page("main").invoke("fs_watch_create", {{"paths", json::array()}})),
            "Validation error: extensionId required for fs_watch_create");

  // An empty path list still makes a handle and uses up a slot. That all 16 succeed after the
  // refusals above also shows that a refused call keeps no slot.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(create(json::array()));
  EXPECT_EQ(detail(create(json::array())),
            "Validation error: fs-watch limit exceeded: extension 'ext.a' has 16 handles (max 16)");
}

TEST_F(FsWatch, ChangesArriveAsTheWatchedRootsOncePerBatch) {
  std::filesystem::create_directories(home_ / "Notes" / "two");
  // The debounce runs on the manual clock, which stands still until reports() advances it. Both
  // files written below therefore fall well inside one 1000 ms window and are told together.
  const auto handle = create(json::array({"~/Notes/sub", "~/Notes/two"}), {{"debounceMs", 1000}});
  ASSERT_TRUE(handle) << handle.error();
  std::ofstream(home_ / "Notes" / "sub" / "a.md") << "a";
  std::ofstream(home_ / "Notes" / "sub" / "b.md") << "b";
  auto got = reports(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload["extensionId"], "ext.a");
  EXPECT_EQ(got[0].payload["event"]["handleId"], *handle);
  // Two files changed, but the report names the watched root once and neither of the files.
  EXPECT_EQ(got[0].payload["event"]["change"]["paths"],
            json::array({(home_ / "Notes" / "sub").string()}));

  // The folder two is written first, yet the report lists sub before it: the order of the paths
  // says nothing about which change came first.
  std::ofstream(home_ / "Notes" / "two" / "c.md") << "c";
  std::ofstream(home_ / "Notes" / "sub" / "d.md") << "d";
  got = reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].payload["event"]["change"]["paths"],
            json::array({(home_ / "Notes" / "sub").string(), (home_ / "Notes" / "two").string()}));

  EXPECT_EQ(detail(app_.page("main").invoke("fs_watch_dispose",
                                            {{"extensionId", "ext.b"}, {"handleId", *handle}})),
            "Permission denied: Extension 'ext.b' does not own handle '" +
                handle->get<std::string>() + "'");
  EXPECT_TRUE(app_.page("main").invoke("fs_watch_dispose",
                                       {{"extensionId", "ext.a"}, {"handleId", *handle}}));
  // Disposing of an unknown handle succeeds, so a caller may dispose twice or late without
  // handling an error.
  EXPECT_TRUE(app_.page("main").invoke("fs_watch_dispose",
                                       {{"extensionId", "ext.a"}, {"handleId", "gone"}}));
}

TEST_F(FsWatch, ANonRecursiveWatchSeesTheRootsEntriesOnly) {
  const auto handle = create(json::array({"~/Notes"}), {{"recursive", false}, {"debounceMs", 50}});
  ASSERT_TRUE(handle) << handle.error();
  std::ofstream(home_ / "Notes" / "sub" / "deep.md") << "deep";
  // Expecting silence costs the full bound of reports(), far beyond the 50 ms debounce, so a late
  // report from the subfolder would still be caught.
  EXPECT_TRUE(reports(1).empty());
  // A change directly in the root is then reported, which proves that the watch was alive during
  // the silence above.
  std::ofstream(home_ / "Notes" / "top.md") << "top";
  ASSERT_EQ(reports(1).size(), 1u);
}

// `inotifywait -m -r` on the watched roots: the kernel's own account of what
// changed, read apart from the application.
class InotifywaitReference {
 public:
  InotifywaitReference(const std::vector<std::string>& roots, const std::filesystem::path& scratch)
      : log_(scratch / "inotifywait.log"), setup_(scratch / "inotifywait.setup") {
    // The changes only: a folder's opening and reading (our own arming walks
    // the tree) are no change.
    std::string command =
        "inotifywait -m -r -e create,delete,moved_from,moved_to,modify,close_write,attrib,"
        "delete_self,move_self --format '%w%f' -o '" +
        log_.string() + "'";
    for (const auto& root : roots) command += " '" + root + "'";
    // The shell puts inotifywait in the background and prints its process id, the one line read
    // from the pipe. Its messages go to a file of their own, because that is where established()
    // looks for the sign that the watches are in place.
    command += " 2>'" + setup_.string() + "' & echo $!";
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[32] = {0};
      if (::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
      ::pclose(out);
    }
    // Waits up to 5 s (2500 times 2 ms). A change made before the watches are in place would be
    // missing from the log, so no test may touch the roots until ready() is true.
    for (int i = 0; pid_ > 0 && i < 2500 && !established(); ++i) std::this_thread::sleep_for(2ms);
    ready_ = established();
  }
  ~InotifywaitReference() {
    // The guard matters: pid_ stays 0 when the start failed, and kill() with 0 would signal the
    // test's whole process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool ready() const { return ready_; }
  // Reads the whole log again on each call, so a caller can keep a line count as its position and
  // go on from there.
  std::vector<std::string> lines() const {
    std::ifstream in(log_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  bool established() const { return setup_text().find("Watches established") != std::string::npos; }
  std::string setup_text() const {
    std::ifstream in(setup_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path log_, setup_;
  int pid_ = 0;
  bool ready_ = false;
};

TEST_F(FsWatch, TheRootsReportedAreTheRootsInotifywaitSawChange) {
  if (!on_path("inotifywait")) GTEST_SKIP() << "inotifywait (inotify-tools) is not installed";
  const auto root = [&](const char* name) { return (home_ / "Notes" / name).string(); };
  for (const char* dir : {"a", "b", "c/deep/1/2"})
    std::filesystem::create_directories(home_ / "Notes" / dir);
  const std::vector<std::string> roots = {root("a"), root("b"), root("c")};
  InotifywaitReference kernel(roots, app_.root());
  ASSERT_TRUE(kernel.ready()) << kernel.setup_text();
  const auto handle =
      create(json::array({"~/Notes/a", "~/Notes/b", "~/Notes/c"}), {{"debounceMs", 50}});
  ASSERT_TRUE(handle) << handle.error();

  // Each batch ends with a marker; once inotifywait has printed it, it has
  // printed the whole batch. A folder made in one batch is written in a later
  // one, so both watchers have had the time to watch it.
  struct Batch {
    // The marker goes into a root that the script changes anyway, so it never adds a root to what
    // is expected.
    const char* script;
    const char* marker_root;
  };
  const std::vector<Batch> batches = {
      {"echo x > a/x.txt", "a"},
      {"mkdir b/new && echo f > c/deep/1/2/f", "c"},
      {"echo in > b/new/inside.txt && rm a/x.txt", "b"},
      {"mv c/deep/1/2/f a/moved", "a"},
      {"rm -r c/deep/1", "c"},
      {"mkdir -p b/x/y/z", "b"},
      {"touch b/x/y/z/leaf", "b"},
  };
  // Positions in two lists that only grow, the log's lines and the window's reports; each batch
  // looks at what lies beyond them.
  std::size_t seen_lines = 0, seen_reports = 0;
  // inotifywait prints a marker once per event on it, so the last of an earlier
  // batch's marker lines may come after that batch was read: they are not this batch's.
  std::set<std::string> earlier_markers;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    SCOPED_TRACE(batches[i].script);
    const std::string marker = std::string(batches[i].marker_root) + "/.end-" + std::to_string(i);
    // Joined with &&, so the marker appears only after the script has succeeded. For the first
    // batch this runs the echo and then touches a/.end-0.
    ASSERT_EQ(std::system(("cd '" + (home_ / "Notes").string() + "' && " + batches[i].script +
                           " && touch " + marker)
                              .c_str()),
              0);
    const std::string marker_path = (home_ / "Notes" / marker).string();
    std::vector<std::string> lines;
    for (int wait = 0; wait < 2500; ++wait) {
      lines = kernel.lines();
      if (std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen_lines, lines.size())),
                    lines.end(), marker_path) != lines.end())
        break;
      std::this_thread::sleep_for(2ms);
    }
    std::set<std::string> expected;
    for (std::size_t at = seen_lines; at < lines.size(); ++at) {
      if (earlier_markers.contains(lines[at])) continue;
      // Turns each printed path into the watched root it lies under. The move from c to a prints a
      // line on either side, so that batch expects both roots.
      for (const auto& watched : roots)
        if (lines[at] == watched || lines[at].starts_with(watched + "/")) expected.insert(watched);
    }
    seen_lines = lines.size();
    earlier_markers.insert(marker_path);
    ASSERT_FALSE(expected.empty()) << "inotifywait saw nothing";

    // Ours, until it has told at least those roots (a batch may be told in two).
    std::set<std::string> told;
    for (int round = 0;
         round < 3 && !std::includes(told.begin(), told.end(), expected.begin(), expected.end());
         ++round) {
      // Asks for one report more than those already read, then takes in whatever has come. After
      // three rounds without the expected roots the comparison below fails and shows the log.
      const auto got = reports(seen_reports + 1);
      for (; seen_reports < got.size(); ++seen_reports)
        for (const auto& path : got[seen_reports].payload["event"]["change"]["paths"])
          told.insert(path.get<std::string>());
    }
    // Equality, not inclusion: a root reported without a change that inotifywait saw fails the
    // test just as a missing one does.
    EXPECT_EQ(told, expected) << "inotifywait printed:\n"
                              << [&] {
                                   std::string printed;
                                   for (const auto& line : lines) printed += line + "\n";
                                   return printed;
                                 }();
  }
}

}  // namespace
}  // namespace kelvo::testing
