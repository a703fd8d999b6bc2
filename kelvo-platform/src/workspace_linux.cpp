#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "kelvo/base/clock.h"
#include "kelvo/base/small_file.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::platform {
namespace {

constexpr std::string_view kDesktopFileVariable = "GIO_LAUNCHED_DESKTOP_FILE=";
constexpr auto kRefreshInterval = std::chrono::seconds(1);

bool is_pid_name(const std::string& name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The desktop file named in the process's environment, if any.
std::optional<std::string> launched_desktop_file(const std::filesystem::path& process) {
  const auto read = read_small_file(process / "environ");
  if (!read) return std::nullopt;
  const std::string& environ = *read;
  std::size_t start = 0;
  while (start < environ.size()) {
    std::size_t end = environ.find('\0', start);
    if (end == std::string::npos) end = environ.size();
    const std::string_view entry(environ.data() + start, end - start);
    if (entry.starts_with(kDesktopFileVariable)) {
      auto value = entry.substr(kDesktopFileVariable.size());
      if (!value.empty()) return std::string(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The process's start time in clock ticks since boot; the field after the
// parenthesised command name, which may itself hold spaces and parentheses.
unsigned long long start_time(const std::filesystem::path& process) {
  const auto read = read_small_file(process / "stat");
  if (!read) return 0;
  const std::string& stat = *read;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // State is the third field, start time the twenty-second.
  for (int index = 3; index < 22 && fields >> field; ++index) {
  }
  unsigned long long ticks = 0;
  fields >> ticks;
  return ticks;
}

std::vector<std::filesystem::path> xdg_application_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home) {
    dirs.emplace_back(std::filesystem::path(data_home) / "applications");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dirs.emplace_back(std::filesystem::path(home) / ".local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty()) dirs.emplace_back(std::filesystem::path(dir) / "applications");
  return dirs;
}

std::string name_of(const std::string& path) {
  const auto stem = std::filesystem::path(path).stem().string();
  return stem.empty() ? "Unknown" : stem;
}

class LinuxWorkspace final : public Workspace {
 public:
  LinuxWorkspace(std::shared_ptr<const Clock> clock, LinuxWorkspaceOptions options)
      : clock_(std::move(clock)), options_(std::move(options)) {
    if (options_.application_dirs.empty()) options_.application_dirs = xdg_application_dirs();
    if (options_.self_pid == 0) options_.self_pid = ::getpid();
  }

  std::vector<RunningApplication> running_applications() override {
    std::lock_guard lock(mutex_);
    return snapshot_locked();
  }

  std::optional<RunningApplication> frontmost_application() override {
    {
      std::lock_guard lock(mutex_);
      if (own_window_focused_) return self_locked();
    }
    // Asked outside the lock: it waits for the display's answer.
    const auto pid = options_.active_window_pid ? options_.active_window_pid() : std::nullopt;
    if (!pid || *pid <= 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (*pid == options_.self_pid) return self_locked();
    for (const auto& app : snapshot_locked())
      if (app.pid == *pid) return app;
    return RunningApplication{.bundle_id = {}, .path = {}, .name = "Unknown", .pid = *pid};
  }

  bool activate_running_app(const std::string& bundle_id) override {
    std::lock_guard lock(mutex_);
    const auto self = self_locked();
    return !bundle_id.empty() && self.bundle_id == bundle_id;
  }

  void set_own_window_focused(bool focused) override {
    std::lock_guard lock(mutex_);
    own_window_focused_ = focused;
  }

 private:
  const std::vector<RunningApplication>& snapshot_locked() {
    const auto now = clock_->now();
    if (!taken_at_ || now - *taken_at_ >= kRefreshInterval || now < *taken_at_) {
      snapshot_ = scan();
      taken_at_ = now;
    }
    return snapshot_;
  }

  RunningApplication self_locked() {
    for (const auto& app : snapshot_locked())
      if (app.pid == options_.self_pid) return app;
    return {.bundle_id = {}, .path = {}, .name = "Kelvo", .pid = options_.self_pid};
  }

  std::vector<RunningApplication> scan() const {
    std::map<std::string, std::pair<unsigned long long, RunningApplication>> earliest;
    std::error_code error;
    std::filesystem::directory_iterator it(options_.proc_root, error);
    const uid_t me = ::geteuid();
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string pid_name = it->path().filename().string();
      if (!is_pid_name(pid_name)) continue;
      struct stat info {};
      if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != me) continue;
      auto app = application_of(it->path());
      if (!app) continue;
      app->pid = static_cast<pid_t>(std::strtol(pid_name.c_str(), nullptr, 10));
      const auto started = start_time(it->path());
      auto [slot, inserted] = earliest.try_emplace(app->bundle_id, started, *app);
      const bool earlier = started < slot->second.first ||
                           (started == slot->second.first && app->pid < slot->second.second.pid);
      if (!inserted && earlier) slot->second = {started, std::move(*app)};
    }
    std::vector<RunningApplication> apps;
    apps.reserve(earliest.size());
    for (auto& [id, entry] : earliest) apps.push_back(std::move(entry.second));
    return apps;
  }

  std::optional<RunningApplication> application_of(const std::filesystem::path& process) const {
    if (auto file = launched_desktop_file(process)) {
      RunningApplication app;
      app.bundle_id = desktop_id_from_path(*file);
      app.path = *file;
      app.name = name_of(app.path);
      return app;
    }
    std::ifstream cgroup(process / "cgroup");
    for (std::string line; std::getline(cgroup, line);) {
      auto id = desktop_id_from_cgroup(line);
      if (!id) continue;
      RunningApplication app;
      app.bundle_id = *id;
      app.path = locate(*id);
      app.name = name_of(app.path);
      return app;
    }
    return std::nullopt;
  }

  // A desktop-file id's '-' may stand for a sub-folder; the flat name is tried first.
  std::string locate(const std::string& id) const {
    for (const auto& dir : options_.application_dirs) {
      std::error_code error;
      if (std::filesystem::is_regular_file(dir / id, error)) return (dir / id).string();
      std::string nested = id;
      std::replace(nested.begin(), nested.end(), '-', '/');
      if (nested != id && std::filesystem::is_regular_file(dir / nested, error))
        return (dir / nested).string();
    }
    return {};
  }

  std::shared_ptr<const Clock> clock_;
  LinuxWorkspaceOptions options_;
  std::mutex mutex_;
  std::optional<Clock::Monotonic> taken_at_;
  std::vector<RunningApplication> snapshot_;
  bool own_window_focused_ = false;
};

std::string unescape_unit_name(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(escaped[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(escaped[i + 3]))) {
      out.push_back(
          static_cast<char>(std::stoi(std::string(escaped.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(escaped[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> desktop_id_from_cgroup(const std::string& cgroup_line) {
  // The unit is the last path component: "app[-<launcher>]-<id>-<random>.scope",
  // where a '-' inside the id is escaped as "\x2d".
  const auto slash = cgroup_line.rfind('/');
  std::string_view unit(cgroup_line);
  if (slash != std::string::npos) unit.remove_prefix(slash + 1);
  constexpr std::string_view kPrefix = "app-";
  constexpr std::string_view kSuffix = ".scope";
  if (!unit.starts_with(kPrefix) || !unit.ends_with(kSuffix)) return std::nullopt;
  unit.remove_prefix(kPrefix.size());
  unit.remove_suffix(kSuffix.size());
  const auto last_dash = unit.rfind('-');
  if (last_dash == std::string_view::npos || last_dash == 0) return std::nullopt;
  unit = unit.substr(0, last_dash);
  const auto id_start = unit.rfind('-');
  const auto id = unit.substr(id_start == std::string_view::npos ? 0 : id_start + 1);
  if (id.empty()) return std::nullopt;
  return unescape_unit_name(id) + ".desktop";
}

std::string desktop_id_from_path(const std::filesystem::path& desktop_file) {
  const std::string text = desktop_file.lexically_normal().string();
  constexpr std::string_view kFolder = "/applications/";
  const auto at = text.rfind(kFolder);
  if (at == std::string::npos) return desktop_file.filename().string();
  std::string id = text.substr(at + kFolder.size());
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

std::shared_ptr<Workspace> make_linux_workspace(std::shared_ptr<const Clock> clock,
                                                LinuxWorkspaceOptions options) {
  return std::make_shared<LinuxWorkspace>(std::move(clock), std::move(options));
}

}  // namespace kelvo::platform
