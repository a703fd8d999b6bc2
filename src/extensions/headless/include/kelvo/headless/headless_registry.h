#pragma once
// At most one headless Node.js child per extension id. Children that end by
// themselves are reaped as they end; dropping the registry kills and reaps
// every child still running.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"

namespace kelvo::platform {
class ProcessReactor;
}

namespace kelvo::headless {

struct HeadlessOptions {
  // Tried in order: a candidate with a slash is a path that must exist, a
  // bare name is looked up on `search_path` as exec does.
  std::vector<std::string> node_candidates;
  std::string search_path;  // the PATH of the application's environment
};

// "node", then the three fixed installation paths.
std::vector<std::string> default_node_candidates();

class HeadlessRegistry {
 public:
  explicit HeadlessRegistry(HeadlessOptions options);
  ~HeadlessRegistry();
  HeadlessRegistry(const HeadlessRegistry&) = delete;
  HeadlessRegistry& operator=(const HeadlessRegistry&) = delete;

  // Stops the extension's child (if any), then starts `script` under the
  // first Node.js found. The script is not checked here (see headless.h).
  Expected<bool, AppError> start(const std::string& extension_id,
                                 const std::filesystem::path& script);
  // True when a child was registered and has been stopped and reaped, even
  // one that had already ended; false when none was registered.
  Expected<bool, AppError> stop(const std::string& extension_id);

  // The program that would run: a path, none when no candidate is found.
  std::optional<std::filesystem::path> find_node() const;
  // The pid of the extension's child, running or ended, for diagnostics and tests.
  std::optional<int> pid_of(const std::string& extension_id) const;
  // The extension's child has ended and been reaped.
  bool has_ended(const std::string& extension_id) const;

  struct Child;

 private:
  // Under mutex_: kills, waits and forgets the extension's child.
  Expected<bool, AppError> stop_locked(const std::string& extension_id, bool report);

  HeadlessOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Child>> children_;
  std::unique_ptr<platform::ProcessReactor> reactor_;
};

}  // namespace kelvo::headless
