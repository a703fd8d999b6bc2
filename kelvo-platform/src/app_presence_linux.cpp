/*
 * Finds running applications by walking the numeric directories of a proc file system and keeping
 * those owned by the effective user. The name is the first line of comm and the path is the target
 * of exe. This code sets no bundle id.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "kelvo/platform/app_presence.h"

namespace kelvo::platform {
namespace {

// Lists the processes of our user from a proc file system. Processes that
// end while they are read are skipped.
class ProcAppPresence final : public AppPresenceQuery {
 public:
  explicit ProcAppPresence(std::filesystem::path proc_root) : root_(std::move(proc_root)) {}

  kelvo::Expected<std::vector<RunningApp>, kelvo::AppError> running_apps() override {
    std::error_code error;
    std::filesystem::directory_iterator it(root_, error);
    if (error)
      return kelvo::Unexpected(
          kelvo::AppError::platform("cannot list processes: " + error.message()));
    std::vector<RunningApp> apps;
    const uid_t me = ::geteuid();
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) break;
      const std::string name = it->path().filename().string();
      // The empty check matters because all_of is true for an empty range, and stol below would
      // throw on an empty name.
      if (name.empty() ||
          !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
        continue;
      }
      struct stat info {};
      if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != me) continue;
      std::ifstream comm(it->path() / "comm");
      RunningApp app;
      if (!std::getline(comm, app.name)) continue;
      app.pid = static_cast<pid_t>(std::stol(name));
      // A failing read_symlink gives an empty path instead of throwing, so a process whose exe
      // link cannot be read is still listed.
      std::error_code link_error;
      app.executable = std::filesystem::read_symlink(it->path() / "exe", link_error);
      apps.push_back(std::move(app));
    }
    return apps;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::shared_ptr<AppPresenceQuery> make_linux_app_presence(std::filesystem::path proc_root) {
  return std::make_shared<ProcAppPresence>(std::move(proc_root));
}

}  // namespace kelvo::platform
