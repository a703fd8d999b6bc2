/*
 * Keeps a map from extension id to its Child and lets the process reactor watch the processes.
 * Starting first stops the old child, then finds Node.js, launches the script and registers the
 * new Child as its observer. The reactor reports the end through on_exit, which wakes a stop
 * waiting on that Child. An ended child stays in the map until the next start or stop for its id.
 */
#include "kelvo/headless/headless_registry.h"

#include <condition_variable>

#include "kelvo/base/log.h"
#include "kelvo/platform/process_reactor.h"
#include "node_lookup.h"

namespace kelvo::headless {

namespace {

constexpr std::string_view kLogSource = "headless";

}  // namespace

// One started child; the reactor reports its end here.
struct HeadlessRegistry::Child final : platform::ChildObserver {
  platform::ProcessReactor::ChildId id = 0;
  int pid = -1;
  // Guards exit only. It is separate from the registry's mutex_, so on_exit can deliver the end
  // while stop_locked waits with mutex_ held.
  std::mutex mutex;
  std::condition_variable ended_cv;
  // Empty while the child runs. Once set it stays set, which is what ended() relies on.
  std::optional<platform::ChildExit> exit;

  // Output is ignored: the child is started with inherited streams.
  void on_line(platform::OutputStream, std::string&&) override {}
  void on_exit(platform::ChildExit child_exit) override {
    {
      std::lock_guard lock(mutex);
      exit = std::move(child_exit);
    }
    ended_cv.notify_all();
  }
  platform::ChildExit wait_for_exit() {
    std::unique_lock lock(mutex);
    // The predicate covers an exit reported before the wait began, as for a child that ended by
    // itself: the call then returns at once.
    ended_cv.wait(lock, [&] { return exit.has_value(); });
    return *exit;
  }
  bool ended() {
    std::lock_guard lock(mutex);
    return exit.has_value();
  }
};

std::vector<std::string> default_node_candidates() {
  return {"node", "/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"};
}

HeadlessRegistry::HeadlessRegistry(HeadlessOptions options)
    : options_(std::move(options)), reactor_(std::make_unique<platform::ProcessReactor>()) {}

// The reactor kills and reaps what is still running as it goes.
HeadlessRegistry::~HeadlessRegistry() = default;

std::optional<std::filesystem::path> HeadlessRegistry::find_node() const {
  return find_program(options_.node_candidates, options_.search_path);
}

Expected<bool, AppError> HeadlessRegistry::start(const std::string& extension_id,
                                                 const std::filesystem::path& script) {
  // Held through stop, lookup and launch, so two starts for one id cannot both register a child.
  // Other calls on the registry wait meanwhile, even for other extensions.
  std::lock_guard lock(mutex_);
  // A failed stop of the old child leaves it untracked, as a stop does.
  static_cast<void>(stop_locked(extension_id, false));
  // Looked up on each start, so a Node.js installed later is found without a restart. The old
  // child is already gone here: if the lookup or launch fails, the extension is left with none.
  const auto node = find_node();
  if (!node) {
    return Unexpected(AppError::extension(
        "Node.js runtime not found. Install Node.js and ensure it is on PATH."));
  }
  log_info(kLogSource, "Spawning headless extension " + extension_id + " from " + script.string() +
                           " using " + node->string());
  auto started = platform::ProcessReactor::start({.program = node->string(),
                                                  .args = {script.string()},
                                                  .stdin_mode = platform::StreamMode::Inherit,
                                                  .stdout_mode = platform::StreamMode::Inherit,
                                                  .stderr_mode = platform::StreamMode::Inherit});
  if (!started) {
    return Unexpected(
        AppError::extension("Failed to spawn headless process: " + started.error().message()));
  }
  auto child = std::make_shared<Child>();
  child->id = platform::ProcessReactor::reserve_id();
  child->pid = started->pid();
  // The Child is shared between the reactor and the map. An exit that arrives before the map entry
  // is made is still kept in the Child.
  reactor_->watch(child->id, std::move(started).value(), child);
  children_[extension_id] = std::move(child);
  return true;
}

Expected<bool, AppError> HeadlessRegistry::stop(const std::string& extension_id) {
  std::lock_guard lock(mutex_);
  return stop_locked(extension_id, true);
}

Expected<bool, AppError> HeadlessRegistry::stop_locked(const std::string& extension_id,
                                                       bool report) {
  auto found = children_.find(extension_id);
  if (found == children_.end()) {
    if (report) log_warn(kLogSource, "Extension " + extension_id + " not found in registry");
    return false;
  }
  // The entry is removed before the wait, so the child is forgotten even when waiting reports an
  // error. The local pointer keeps the Child alive until its exit has been read.
  auto child = std::move(found->second);
  children_.erase(found);
  if (report) log_info(kLogSource, "Terminating headless extension " + extension_id);
  // A child already reaped is not signalled, so its pid can never be hit again.
  reactor_->kill_group(child->id);
  const auto exit = child->wait_for_exit();
  if (exit.wait_error) {
    return Unexpected(AppError::extension("Failed to wait for process: " + *exit.wait_error));
  }
  return true;
}

std::optional<int> HeadlessRegistry::pid_of(const std::string& extension_id) const {
  std::lock_guard lock(mutex_);
  auto found = children_.find(extension_id);
  if (found == children_.end()) return std::nullopt;
  return found->second->pid;
}

bool HeadlessRegistry::has_ended(const std::string& extension_id) const {
  std::lock_guard lock(mutex_);
  auto found = children_.find(extension_id);
  return found != children_.end() && found->second->ended();
}

}  // namespace kelvo::headless
