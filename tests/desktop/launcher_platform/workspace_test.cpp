#include "kelvo/platform/workspace.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "kelvo/base/clock.h"
#include "temp_directory.h"

extern char** environ;

namespace kelvo::platform {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// A `sleep` child, killed and reaped when the test ends.
class SleepChild {
 public:
  explicit SleepChild(const std::optional<std::string>& desktop_file) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
      if (!std::string_view(*entry).starts_with("GIO_LAUNCHED_DESKTOP_FILE="))
        env.emplace_back(*entry);
    if (desktop_file) env.push_back("GIO_LAUNCHED_DESKTOP_FILE=" + *desktop_file);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, envp.data()) != 0) pid_ = 0;
  }
  ~SleepChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

const RunningApplication* find_pid(const std::vector<RunningApplication>& apps, pid_t pid) {
  for (const auto& app : apps)
    if (app.pid == pid) return &app;
  return nullptr;
}

TEST(LinuxWorkspace, SleepChildrenFromADesktopEntryAreApplicationsAndOthersAreNot) {
  TempDir dir;
  const auto desktop = (dir / "applications") / "kelvo-probe.desktop";
  auto clock = std::make_shared<ManualClock>();
  auto workspace = make_linux_workspace(clock, {.application_dirs = {dir / "applications"}});
  // A snapshot taken before the children exist stays for a second.
  workspace->running_applications();
  SleepChild launched(desktop.string());
  SleepChild plain(std::nullopt);
  ASSERT_GT(launched.pid(), 0);
  ASSERT_GT(plain.pid(), 0);
  EXPECT_FALSE(workspace->is_app_running("kelvo-probe.desktop"));
  clock->advance(std::chrono::seconds(1));
  const auto apps = workspace->running_applications();
  const auto* app = find_pid(apps, launched.pid());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->bundle_id, "kelvo-probe.desktop");
  EXPECT_EQ(app->path, desktop.string());
  EXPECT_EQ(app->name, "kelvo-probe");
  EXPECT_EQ(find_pid(apps, plain.pid()), nullptr);
  EXPECT_TRUE(workspace->is_app_running("kelvo-probe.desktop"));
  EXPECT_FALSE(workspace->activate_running_app("kelvo-probe.desktop"));

  SleepChild second(desktop.string());
  EXPECT_EQ(workspace->running_applications(), apps);
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(workspace->running_applications(), apps);
  clock->advance(std::chrono::milliseconds(1));
  // Two processes of one entry are one application: the one started first.
  const auto refreshed = workspace->running_applications();
  EXPECT_NE(find_pid(refreshed, launched.pid()), nullptr);
  EXPECT_EQ(find_pid(refreshed, second.pid()), nullptr);
}

TEST(LinuxWorkspace, CgroupScopesNameTheEntryAndTheFileIsLookedUp) {
  TempDir proc;
  TempDir apps_dir;
  write_file(apps_dir / "org.example.Editor.desktop", "[Desktop Entry]\n");
  for (const char* pid : {"10", "11", "12"}) std::filesystem::create_directories(proc / pid);
  write_file(proc / "10" / "cgroup",
             "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
             "app-gnome-org.example.Editor-4242.scope\n");
  write_file(proc / "11" / "cgroup", "0::/user.slice/app-my\\x2dtool-77.scope\n");
  write_file(proc / "12" / "cgroup", "0::/user.slice/session-2.scope\n");
  auto workspace = make_linux_workspace(
      std::make_shared<ManualClock>(),
      {.proc_root = proc.path(), .application_dirs = {apps_dir.path()}, .self_pid = 12});
  const auto apps = workspace->running_applications();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0], (RunningApplication{"my-tool.desktop", "", "Unknown", 11}));
  EXPECT_EQ(apps[1], (RunningApplication{"org.example.Editor.desktop",
                                         (apps_dir / "org.example.Editor.desktop").string(),
                                         "org.example.Editor", 10}));

  // Frontmost is this program while one of its windows has the focus.
  EXPECT_EQ(workspace->get_frontmost_app_pid(), std::nullopt);
  workspace->set_own_window_focused(true);
  EXPECT_EQ(workspace->get_frontmost_app_pid(), 12);
  EXPECT_EQ(workspace->get_frontmost_application_metadata()->name, "Kelvo");
  workspace->set_own_window_focused(false);
  EXPECT_FALSE(workspace->get_frontmost_application_metadata());
}

TEST(LinuxWorkspace, TheDisplaysActiveWindowNamesTheFrontmostProgram) {
  TempDir proc;
  TempDir apps_dir;
  write_file(apps_dir / "org.example.Editor.desktop", "[Desktop Entry]\n");
  for (const char* pid : {"10", "12"}) std::filesystem::create_directories(proc / pid);
  write_file(proc / "10" / "cgroup", "0::/user.slice/app-gnome-org.example.Editor-1.scope\n");
  write_file(proc / "12" / "cgroup", "0::/user.slice/session-2.scope\n");
  std::optional<pid_t> active;
  LinuxWorkspaceOptions options;
  options.proc_root = proc.path();
  options.application_dirs = {apps_dir.path()};
  options.self_pid = 12;
  options.active_window_pid = [&] { return active; };
  auto workspace = make_linux_workspace(std::make_shared<ManualClock>(), options);
  struct Case {
    std::optional<pid_t> active;
    bool own_focused;
    std::optional<pid_t> frontmost;
    std::string name;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, ""},
      {10, false, 10, "org.example.Editor"},
      {4242, false, 4242, "Unknown"},  // a process of no desktop entry
      {12, false, 12, "Kelvo"},
      {10, true, 12, "Kelvo"},  // our own window's focus comes first
      {0, false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    active = c.active;
    workspace->set_own_window_focused(c.own_focused);
    EXPECT_EQ(workspace->get_frontmost_app_pid(), c.frontmost);
    if (c.frontmost) {
      EXPECT_EQ(workspace->get_frontmost_application_metadata()->name, c.name);
    }
  }
}

TEST(LinuxWorkspace, MissingProcGivesNoApplications) {
  auto workspace =
      make_linux_workspace(std::make_shared<ManualClock>(), {.proc_root = "/nonexistent/proc"});
  EXPECT_TRUE(workspace->running_applications().empty());
  EXPECT_FALSE(workspace->is_app_running("anything.desktop"));
}

TEST(DesktopIds, FromCgroupLinesAndPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cgroups = {
      {"0::/app.slice/app-org.gnome.Terminal-123.scope", "org.gnome.Terminal.desktop"},
      {"0::/app.slice/app-kde-org.kde.dolphin-9.scope", "org.kde.dolphin.desktop"},
      {"0::/app.slice/app-flatpak-com.example.App\\x2dBeta-5.scope",
       "com.example.App-Beta.desktop"},
      {"0::/app.slice/app-5.scope", std::nullopt},
      {"0::/app.slice/app-org.foo-1.service", std::nullopt},
      {"0::/user.slice/session-3.scope", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, id] : cgroups) EXPECT_EQ(desktop_id_from_cgroup(line), id) << line;

  EXPECT_EQ(desktop_id_from_path("/usr/share/applications/kde4/konsole.desktop"),
            "kde4-konsole.desktop");
  EXPECT_EQ(desktop_id_from_path("/home/u/.local/share/applications/x.desktop"), "x.desktop");
  EXPECT_EQ(desktop_id_from_path("/opt/app/y.desktop"), "y.desktop");
}

TEST(FakeWorkspace, ActivatesOnlyRunningApplications) {
  FakeWorkspace workspace;
  workspace.set_running({{"a.desktop", "/a.desktop", "a", 5}});
  EXPECT_TRUE(workspace.activate_running_app("a.desktop"));
  EXPECT_FALSE(workspace.activate_running_app("b.desktop"));
  EXPECT_EQ(workspace.activated(), std::vector<std::string>{"a.desktop"});
  workspace.set_frontmost(RunningApplication{"a.desktop", "/a.desktop", "a", 5});
  EXPECT_EQ(workspace.get_frontmost_app_pid(), 5);
}

}  // namespace
}  // namespace kelvo::platform
