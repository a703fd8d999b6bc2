// Naming, grouping, protection, filtering and sorting on rows given by hand,
// under all three rule sets.

#include <gtest/gtest.h>
#include <unistd.h>

#include "kelvo/base/json.h"

#include "kelvo/process_manager/process_manager.h"

namespace kelvo::process_manager {
namespace {

using P = ProcessPlatform;

// Builds a row with defaults for what a case does not care about. The default parent 100 matters:
// a parent of 2 would make the row a Linux kernel thread. The arguments are not in the order of
// the RawProcess fields, where cpu and memory come before the path.
RawProcess row(std::uint32_t pid, std::string name, std::string path = "", std::string owner = "me",
               float cpu = 0, std::uint64_t memory = 0, std::optional<std::uint32_t> parent = 100) {
  return {pid, std::move(name), cpu, memory, std::move(path), std::move(owner), parent};
}

std::vector<std::string> names(const std::vector<AppGroup>& groups) {
  std::vector<std::string> out;
  for (const auto& group : groups) out.push_back(group.app_name);
  return out;
}

TEST(AppName, TheFirstBundleDecidesOnMacOsAndTheNameElsewhere) {
  struct Case {
    std::string path;
    std::string mac_name;
  };
  // The macOS name is the text between the first ".app/" and the slash before it. In the first
  // path that is "Editor", and the nested Agent.app is not reached. Without such a slash the
  // process name is used, while a slash directly before ".app/" gives an empty name.
  const std::vector<Case> cases = {
      {"/Applications/Editor.app/Contents/Frameworks/Agent.app/Contents/MacOS/Agent", "Editor"},
      {"/Applications/Notes.app/Contents/MacOS/Notes", "Notes"},
      {"/.app/Contents/MacOS/x", ""},        // ".app/" straight after a "/"
      {"Rel.app/Contents/MacOS/x", "proc"},  // no "/" before it
      {"", "proc"},
      {"/usr/bin/proc", "proc"},
  };
  for (const auto& c : cases) {
    const auto r = row(10, "proc", c.path);
    EXPECT_EQ(grouping::app_name_for(P::MacOs, r), c.mac_name) << c.path;
    EXPECT_EQ(grouping::app_name_for(P::Linux, r), "proc") << c.path;
    EXPECT_EQ(grouping::app_name_for(P::Windows, r), "proc") << c.path;
  }
}

TEST(Protection, RuleTables) {
  struct Case {
    const char* name;
    P platform;
    RawProcess process;
    bool is_protected;
  };
  // On macOS and Linux a system folder alone does not protect a process: the owner has to be root,
  // or on macOS unknown. Some names are protected on macOS and Windows whoever owns the process,
  // compared with case on macOS and without it on Windows. The Linux kernel thread is recognised
  // by its parent 2, since the row with an empty path and owner root but parent 100 is not
  // protected.
  const std::vector<Case> cases = {
      {"mac Finder whoever owns it", P::MacOs, row(5, "Finder", "/x", "me"), true},
      {"mac sbin as root", P::MacOs, row(5, "d", "/usr/sbin/d", "root"), true},
      {"mac sbin by an unknown user", P::MacOs, row(5, "d", "/usr/sbin/d", ""), true},
      {"mac sbin by a named user", P::MacOs, row(5, "d", "/usr/sbin/d", "me"), false},
      {"mac System by a named user", P::MacOs, row(5, "d", "/System/d", "me"), false},
      {"mac finder in lower case", P::MacOs, row(5, "finder", "/x", "me"), false},
      {"windows csrss any case", P::Windows, row(5, "CSRSS.EXE", "", "me"), true},
      {"windows system32 as SYSTEM", P::Windows,
       row(5, "x.exe", "C:\\Windows\\System32\\x.exe", "SYSTEM"), true},
      {"windows system32 as a user", P::Windows,
       row(5, "x.exe", "C:\\Windows\\System32\\x.exe", "me"), false},
      {"linux pid 1", P::Linux, row(1, "init"), true},
      {"linux pid 2", P::Linux, row(2, "kthreadd"), true},
      {"linux kernel thread", P::Linux, row(77, "kworker", "", "root", 0, 0, 2), true},
      {"linux sbin as root", P::Linux, row(50, "sshd", "/usr/sbin/sshd", "root"), true},
      {"linux sbin by a named user", P::Linux, row(50, "sshd", "/usr/sbin/sshd", "me"), false},
      {"linux empty path", P::Linux, row(50, "x", "", "root"), false},
      {"linux ordinary", P::Linux, row(50, "sleep", "/usr/bin/sleep", "root"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(protection::classify(c.platform, c.process), c.is_protected) << c.name;
}

TEST(Grouping, GroupsByNameInByteOrderWithTotals) {
  // Agent joins Editor through the outer bundle in its path and pid 4 through its plain name, so
  // three of the four rows form one group.
  const std::vector<RawProcess> rows = {
      row(3, "Agent", "/Applications/Editor.app/Contents/Frameworks/Agent.app/Contents/MacOS/Agent",
          "me", 1.5f, 100),
      row(1, "Editor", "/Applications/Editor.app/Contents/MacOS/Editor", "you", 2.0f, 50),
      row(2, "Dock", "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock", "me", 0, 10),
      row(4, "Editor", "/usr/local/bin/editor", "them", 0.5f, 1),  // joins by name
  };
  const auto groups = grouping::group(P::MacOs, rows);
  ASSERT_EQ(names(groups), (std::vector<std::string>{"Dock", "Editor"}));
  const auto& editor = groups[1];
  EXPECT_EQ(editor.owner, "me");  // the first child's
  EXPECT_EQ(editor.process_count, 3u);
  // The totals run over all three children: 1.5 + 2.0 + 0.5 for the cpu and 100 + 50 + 1 for the
  // memory.
  EXPECT_FLOAT_EQ(editor.total_cpu, 4.0f);
  EXPECT_EQ(editor.total_memory_bytes, 151u);
  EXPECT_FALSE(editor.is_protected);
  // Dock is protected by its name: its owner is "me", and the rule table shows that a path under
  // /System does not protect a process with a named owner.
  EXPECT_TRUE(groups[0].is_protected);
  std::vector<std::uint32_t> pids;
  for (const auto& child : editor.children) pids.push_back(child.pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{3, 1, 4}));  // table order
  // The JSON keys differ from the member names, as in "protected" and "processCount", and an icon
  // that is not set is written as null and not left out.
  const kelvo::Json json = editor;
  EXPECT_EQ(json["icon"], nullptr);
  EXPECT_EQ(json["children"][0]["protected"], false);
  EXPECT_EQ(json["processCount"], 3);
}

TEST(Filtering, FuzzyOnTheAppNameOnly) {
  const std::vector<RawProcess> rows = {row(1, "firefox"), row(2, "Terminal"),
                                        row(3, "bash", "/usr/bin/firefox-helper")};
  struct Case {
    std::string query;
    std::vector<std::string> kept;
  };
  // A query matches when its letters occur in the name in the same order, with gaps allowed: "ffx"
  // takes the two f and the x of "firefox", while "xff" finds no f after the x. A query of blanks
  // counts as empty and keeps every group.
  const std::vector<Case> cases = {
      {"", {"bash", "firefox", "Terminal"}},
      {"  \t ", {"bash", "firefox", "Terminal"}},
      {"FIREFOX", {"firefox"}},  // case ignored
      {" ffx ", {"firefox"}},    // in order, trimmed
      {"xff", {}},               // order matters
      {"helper", {}},            // a child's path is not searched
      {"zzz", {}},
      {std::string(10000, 'a'), {}},
  };
  // The rows come back ordered without regard to case, as byte order would put "Terminal" first.
  // Cutting the query keeps the failure message short for the one with 10000 letters.
  for (const auto& c : cases)
    EXPECT_EQ(names(list_from_raw(rows, P::Linux, c.query, SortBy::Name)), c.kept)
        << c.query.substr(0, 20);
}

TEST(Sorting, StableWithTheByteOrderAsTieBreak) {
  // Grouping first leaves the names in byte order: Beta, alpha, beta, gamma. A stable sort keeps
  // that order among equals, so by memory Beta leads with 30 and the other three, all at 10,
  // follow as they were.
  const std::vector<RawProcess> rows = {
      row(1, "beta", "", "me", 5, 10),
      row(2, "Beta", "", "me", 5, 30),
      row(3, "alpha", "", "me", 1, 10),
      row(4, "gamma", "", "me", 9, 10),
  };
  EXPECT_EQ(names(list_from_raw(rows, P::Linux, "", SortBy::Name)),
            (std::vector<std::string>{"alpha", "Beta", "beta", "gamma"}));
  EXPECT_EQ(names(list_from_raw(rows, P::Linux, "", SortBy::Memory)),
            (std::vector<std::string>{"Beta", "alpha", "beta", "gamma"}));
  EXPECT_EQ(names(list_from_raw(rows, P::Linux, "", SortBy::Cpu)),
            (std::vector<std::string>{"gamma", "Beta", "beta", "alpha"}));
}

// Stands in for the real icon service and records each bundle it is asked about, including those
// it has no icon for, so a test can check which lookups were made.
class FakeIcons final : public IconService {
 public:
  std::filesystem::path icon_cache_dir() const override { return "/cache"; }
  std::optional<std::string> extract_app_icon(const std::string& bundle,
                                              const std::filesystem::path&) override {
    asked.push_back(bundle);
    if (bundle.find("NoIcon") != std::string::npos) return std::nullopt;
    return "kelvo-icon://localhost/" + std::filesystem::path(bundle).filename().string();
  }
  std::vector<std::string> asked;
};

TEST(GroupIcon, FirstChildBundleThenTheUsualPlaces) {
  // The second row forms a group of its own, because its path names the bundle NoIcon. Editor
  // keeps the first row, which has no bundle, and the third, whose path is the bundle itself and
  // which joins by its process name.
  const std::vector<RawProcess> rows = {
      row(1, "Editor", "/usr/bin/editor"),
      row(2, "Editor", "/Applications/NoIcon.app/Contents/MacOS/Editor"),
      row(3, "Editor", "/Applications/Editor.app"),
  };
  FakeIcons icons;
  auto group = grouping::group(P::MacOs, rows);
  ASSERT_EQ(group.size(), 2u);  // "NoIcon" and "Editor"
  const auto& editor = group[0].app_name == "Editor" ? group[0] : group[1];
  EXPECT_EQ(resolve_group_icon(editor, "/cache", icons, "/home/u"),
            "kelvo-icon://localhost/Editor.app");
  // The child without a bundle is passed over without asking the service. This check has to come
  // before the calls below, which may add to the same list.
  EXPECT_EQ(icons.asked, std::vector<std::string>{"/Applications/Editor.app"});

  // No bundle path: the home candidate when it exists.
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path home = fs::temp_directory_path() / ("kelvo-icons-" + std::to_string(::getpid()));
  fs::create_directories(home / "Applications/Tool.app");
  // Built by hand with a child outside any bundle, so the icon can only come from looking for a
  // bundle named after the app.
  AppGroup tool;
  tool.app_name = "Tool";
  tool.children.push_back({9, "Tool", 0, 0, "/usr/bin/tool", "me", false});
  EXPECT_EQ(resolve_group_icon(tool, "/cache", icons, home.string()),
            "kelvo-icon://localhost/Tool.app");
  // No folder of this name was created under the home, so there is no candidate and the result is
  // empty.
  tool.app_name = "Absent";
  EXPECT_EQ(resolve_group_icon(tool, "/cache", icons, home.string()), std::nullopt);
  fs::remove_all(home);
}

}  // namespace
}  // namespace kelvo::process_manager
