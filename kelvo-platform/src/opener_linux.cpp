/*
 * Opens URLs, paths, folders and terminals through the desktop's own programs. open_url() and
 * open_path() meet in open_target(), which runs the configured opener, or gio with a desktop entry
 * when an application is named. reveal() first asks the file manager over D-Bus and falls back to
 * opening the parent folder. Programs are started by start_detached() and reaped by await_exit();
 * run_handing_over() joins the two and takes a program still running after the bound as a success.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "kelvo/platform/dbus_session.h"
#include "kelvo/platform/opener.h"

extern char** environ;

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

// Started as the leader of its own process group with its streams on
// /dev/null, so the desktop program it hands over to outlives nothing of ours.
kelvo::Expected<pid_t, PlatformError> start_detached(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const std::optional<fs::path>& working_dir) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int stream : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                     stream == 0 ? O_RDONLY : O_WRONLY, 0);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
  // The signal mask survives exec, so signals blocked in the calling thread would stay blocked in
  // the program without this.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  // 0 makes the child's pid its group id, so a Ctrl-C in our terminal does not reach it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

  // argv holds pointers into program and args, which outlive the spawn call, and ends with the
  // null that exec needs. The casts serve the C signature; the strings are not written to.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error number is the return value, not errno, hence strerror(failed) below.
  int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0)
    return kelvo::Unexpected(
        PlatformError::os_api("cannot start " + program + ": " + std::strerror(failed)));
  return pid;
}

// The child's wait status when it ends within `bound`; nothing when it still
// runs then. A thread keeps waiting for it either way, so no zombie is left.
std::optional<int> await_exit(pid_t pid, std::chrono::milliseconds bound) {
  // Held by shared_ptr because the detached thread may still be in waitpid after this function has
  // returned.
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> status;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([pid, shared] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(shared->mutex);
    shared->status = status;
    shared->ended.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  // The predicate is tested before sleeping, so a child that has already ended is not missed. A
  // bound of 0 starts the reaper and looks without waiting.
  shared->ended.wait_for(lock, bound, [&] { return shared->status.has_value(); });
  return shared->status;
}

// A launcher may stay in the foreground as long as the application it started, so running past the
// bound counts as success, as does status 0. A quick end with status 3 gives an error that names
// the program and the 3.
kelvo::Expected<void, PlatformError> run_handing_over(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      std::chrono::milliseconds bound) {
  KELVO_TRY(auto pid, start_detached(program, args, std::nullopt));
  auto status = await_exit(pid, bound);
  if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return {};
  if (WIFSIGNALED(*status))
    return kelvo::Unexpected(PlatformError::os_api(program + " was ended by signal " +
                                                   std::to_string(WTERMSIG(*status))));
  return kelvo::Unexpected(PlatformError::os_api(program + " exited with status " +
                                                 std::to_string(WEXITSTATUS(*status))));
}

// Directories come in order of precedence, the user's own first, so that desktop_entry() lets a
// user's entry hide a system one with the same id.
std::vector<fs::path> xdg_application_dirs() {
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home && *data_home)
    dirs.push_back(fs::path(data_home) / "applications");
  else if (home && *home)
    dirs.push_back(fs::path(home) / ".local/share/applications");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    auto colon = list.find(':');
    // A list of "/a::b:/c" gives /a/applications and /c/applications: empty and relative pieces
    // are dropped.
    auto dir = list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') dirs.push_back(fs::path(dir) / "applications");
    // Without a colon left, the empty view ends the loop. Taking substr(colon + 1) there would
    // wrap npos to 0 and repeat the last piece forever.
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
  }
  return dirs;
}

// An id names a desktop entry only: no separators, no option-like text.
bool is_desktop_id(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.front() == '.') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(LinuxOpenerOptions options) : options_(std::move(options)) {}

  kelvo::Expected<void, PlatformError> open_url(const std::string& url,
                                                const std::optional<std::string>& with) override {
    return open_target(url, with);
  }
  kelvo::Expected<void, PlatformError> open_path(const fs::path& path,
                                                 const std::optional<std::string>& with) override {
    return open_target(path.string(), with);
  }

  kelvo::Expected<void, PlatformError> reveal(const fs::path& path) override {
    std::error_code error;
    // canonical() fails on a path that does not exist and resolves links, giving the absolute path
    // that a file URI needs. For a link, the folder of its target is the one shown.
    const auto item = fs::canonical(path, error);
    if (error)
      return kelvo::Unexpected(
          PlatformError::os_api("cannot resolve \"" + path.string() + "\": " + error.message()));
    auto shown = show_items(item);
    if (shown) return {};
    // No file manager on the bus: its folder, opened by the desktop's default.
    auto opened =
        run_handing_over(options_.xdg_open, {item.parent_path().string()}, options_.exit_wait);
    if (opened) return {};
    return kelvo::Unexpected(
        PlatformError::os_api(shown.error().message() + "; " + opened.error().message()));
  }

  kelvo::Expected<void, PlatformError> open_terminal(const fs::path& folder) override {
    KELVO_TRY(auto pid, start_detached(options_.terminal, {}, folder));
    // Not waited for; a thread reaps it when it ends.
    await_exit(pid, std::chrono::milliseconds(0));
    return {};
  }

 private:
  kelvo::Expected<void, PlatformError> open_target(const std::string& target,
                                                   const std::optional<std::string>& with) {
    // A target that begins with "-" would be read as an option.
    if (target.empty() || target.front() == '-')
      return kelvo::Unexpected(PlatformError::invalid_input("cannot open \"" + target + "\""));
    if (!with) return run_handing_over(options_.xdg_open, {target}, options_.exit_wait);
    // The id is turned into the path of an entry found on disk, so an unknown application fails
    // here and gio is not started.
    KELVO_TRY(auto entry, desktop_entry(*with));
    return run_handing_over(options_.gio, {"launch", entry.string(), target}, options_.exit_wait);
  }

  kelvo::Expected<fs::path, PlatformError> desktop_entry(std::string_view with) const {
    std::string id(with);
    // Eight characters are cut, so "gimp.desktop" becomes "gimp". A bare ".desktop" is left whole
    // and then refused for its leading dot.
    if (id.size() > 8 && id.ends_with(".desktop")) id.resize(id.size() - 8);
    if (!is_desktop_id(id))
      return kelvo::Unexpected(
          PlatformError::invalid_input("not a desktop entry id: \"" + std::string(with) + "\""));
    // Configured directories replace the XDG ones altogether; the two lists are not merged.
    auto dirs =
        options_.application_dirs.empty() ? xdg_application_dirs() : options_.application_dirs;
    for (const auto& dir : dirs) {
      auto entry = dir / (id + ".desktop");
      struct stat info {};
      // The first match wins. stat follows links, so a linked entry counts, while a directory of
      // that name does not.
      if (::stat(entry.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return entry;
    }
    return kelvo::Unexpected(
        PlatformError::os_api("no application with the id \"" + std::string(with) + "\""));
  }

  kelvo::Expected<void, PlatformError> show_items(const fs::path& item) const {
    KELVO_TRY(auto bus, DbusSession::connect(options_.bus_address));
    DbusCall call{.destination = "org.freedesktop.FileManager1",
                  .path = "/org/freedesktop/FileManager1",
                  .interface = "org.freedesktop.FileManager1",
                  .method = "ShowItems",
                  .args = {std::vector<std::string>{file_uri(item)}, std::string()}};
    // An error reply, for instance when no file manager owns the name, returns from here and sends
    // reveal() to its fallback.
    KELVO_TRY(auto reply, bus->call(call));
    (void)reply;
    return {};
  }

  LinuxOpenerOptions options_;
};

}  // namespace

std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // unsigned char keeps bytes above 127 positive; with a signed char, c >> 4 could index before
  // the start of kHex.
  for (unsigned char c : path.native()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

std::shared_ptr<Opener> make_linux_opener(LinuxOpenerOptions options) {
  return std::make_shared<XdgOpener>(std::move(options));
}

}  // namespace kelvo::platform
