#pragma once
// The running applications and the frontmost one. An application is a
// process of this user started from a desktop entry; its bundle id is the
// desktop-file id ("org.gnome.Calculator.desktop"). Linux: /proc, read at
// most once a second because search asks per keystroke. The fake is set by
// tests.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {
class Clock;
}

namespace kelvo::platform {

struct RunningApplication {
  std::string bundle_id;  // the desktop-file id
  std::string path;       // the desktop file; empty when it cannot be found
  std::string name;       // the desktop file's stem, or "Unknown"
  pid_t pid = 0;
  bool operator==(const RunningApplication&) const = default;
};

struct FrontmostMetadata {
  std::string name;
  std::string bundle_id;
  std::string path;
  std::string window_title;  // empty: no focused element can be read here
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // One entry per bundle id (its earliest-started process), ordered by bundle id.
  virtual std::vector<RunningApplication> running_applications() = 0;
  virtual std::optional<RunningApplication> frontmost_application() = 0;
  // True when an application with the id was found and told to come to the front.
  virtual bool activate_running_app(const std::string& bundle_id) = 0;
  // The window layer reports whether one of this program's windows has the focus.
  virtual void set_own_window_focused(bool focused) = 0;

  bool is_app_running(const std::string& bundle_id);
  std::optional<pid_t> get_frontmost_app_pid();
  std::optional<FrontmostMetadata> get_frontmost_application_metadata();
};

struct LinuxWorkspaceOptions {
  std::filesystem::path proc_root = "/proc";
  // Where desktop files are looked up for an id found in a cgroup name; empty:
  // the XDG data directories' "applications" folders.
  std::vector<std::filesystem::path> application_dirs{};
  pid_t self_pid = 0;  // 0: this process
  // The process of the window that has the focus on the display (X11's
  // active window); empty, or answering none: only this program can be frontmost.
  std::function<std::optional<pid_t>()> active_window_pid{};
};

// This program is frontmost while one of its windows has the focus, else the
// process of the display's active window; only this program can be activated:
// other programs are not driven from here.
std::shared_ptr<Workspace> make_linux_workspace(std::shared_ptr<const Clock> clock,
                                                LinuxWorkspaceOptions options = {});

// The desktop-file id a cgroup line names ("0::/user.slice/.../app-gnome-org.gnome.Calculator-
// 4242.scope" gives "org.gnome.Calculator.desktop"), none for other cgroups.
std::optional<std::string> desktop_id_from_cgroup(const std::string& cgroup_line);
// The desktop-file id of a desktop file: its path below an "applications"
// folder with '/' as '-', else its file name.
std::string desktop_id_from_path(const std::filesystem::path& desktop_file);

class FakeWorkspace final : public Workspace {
 public:
  std::vector<RunningApplication> running_applications() override;
  std::optional<RunningApplication> frontmost_application() override;
  bool activate_running_app(const std::string& bundle_id) override;
  void set_own_window_focused(bool focused) override;

  void set_running(std::vector<RunningApplication> apps);
  void set_frontmost(std::optional<RunningApplication> app);
  std::vector<std::string> activated() const;
  bool own_window_focused() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RunningApplication> running_;
  std::optional<RunningApplication> frontmost_;
  std::vector<std::string> activated_;
  bool own_window_focused_ = false;
};

}  // namespace kelvo::platform
