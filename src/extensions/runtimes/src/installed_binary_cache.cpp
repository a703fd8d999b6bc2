#include "installed_binary_cache.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <system_error>

#include "kelvo/runtimes/runtime_names.h"

namespace kelvo::runtimes {

namespace fs = std::filesystem;

namespace {

// Whatever can change which entries a directory holds, what they are, or
// whether the directory itself is still there and readable.
constexpr std::uint32_t kKeptAnswerChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                             IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB |
                                             IN_DONT_FOLLOW | IN_ONLYDIR;

// A path is only watched as written when it is absolute and holds no "."
// or ".." component, which the kernel would resolve through other directories.
bool watchable_as_written(const fs::path& path) {
  if (!path.is_absolute()) return false;
  return std::none_of(path.begin(), path.end(),
                      [](const fs::path& part) { return part == "." || part == ".."; });
}

bool is_link_or_unreadable(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return error || fs::is_symlink(status);
}

// A link among the runtime's versions can start or stop leading to a
// directory with no change in the runtime's own directory.
bool versions_list_a_link(const fs::path& runtime_dir) {
  std::error_code error;
  fs::directory_iterator listing(runtime_dir, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    const auto type = listing->symlink_status(error);
    if (error || fs::is_symlink(type)) return true;
  }
  return static_cast<bool>(error);
}

}  // namespace

InstalledBinaryCache::InstalledBinaryCache(fs::path root)
    : root_(std::move(root)), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

InstalledBinaryCache::~InstalledBinaryCache() {
  if (inotify_ >= 0) ::close(inotify_);
}

std::optional<fs::path> InstalledBinaryCache::lookup(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (inotify_ < 0 || !watchable_as_written(root_)) return installed_binary_path(root_, name);
  take_changes();
  if (const auto kept = kept_.find(name); kept != kept_.end()) return kept->second;
  const auto found = installed_binary_path(root_, name);
  if (!found) return found;
  const std::string key(name);
  if (!keep(key, *found)) return found;
  // Read again now that the watches exist: a change made between the first
  // reading and the watches would otherwise go unseen.
  auto again = installed_binary_path(root_, name);
  if (again != found) forget(key);
  return again;
}

std::optional<fs::path> InstalledBinaryCache::kept(std::string_view name) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock || inotify_ < 0) return std::nullopt;
  take_changes();
  if (const auto found = kept_.find(name); found != kept_.end()) return found->second;
  return std::nullopt;
}

bool InstalledBinaryCache::keep(const std::string& name, const fs::path& binary) {
  const fs::path runtime_dir = root_ / name;
  // "/", then every directory down to the one holding the executable, each
  // with the entry in it that leads on.
  std::vector<fs::path> parts(binary.begin(), binary.end());
  fs::path directory;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    directory /= parts[i];
    const int watch = ::inotify_add_watch(inotify_, directory.c_str(), kKeptAnswerChanges);
    if (watch < 0) {
      forget(name);
      return false;
    }
    // In the runtime's directory every entry counts: it holds the versions.
    const bool any_entry = directory == runtime_dir;
    dependents_[watch].push_back({name, any_entry ? std::string() : parts[i + 1].string()});
  }
  // Checked once watched, so that a link made after the check is a change.
  bool linked = versions_list_a_link(runtime_dir) || is_link_or_unreadable(binary);
  for (fs::path prefix = binary.parent_path(); !linked && prefix != prefix.parent_path();
       prefix = prefix.parent_path())
    linked = is_link_or_unreadable(prefix);
  if (linked) {
    forget(name);
    return false;
  }
  kept_[name] = binary;
  return true;
}

void InstalledBinaryCache::take_changes() {
  alignas(inotify_event) char buffer[16 * 1024];
  while (true) {
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length <= 0) return;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were dropped: nothing kept can be trusted.
        kept_.clear();
        dependents_.clear();
        continue;
      }
      const auto watched = dependents_.find(event->wd);
      if (watched == dependents_.end()) continue;
      // A change of the directory itself has no name.
      const std::string_view entry = event->len > 0 ? std::string_view(event->name) : "";
      std::vector<std::string> stale;
      for (const auto& dependent : watched->second)
        if (entry.empty() || dependent.child.empty() || dependent.child == entry)
          stale.push_back(dependent.name);
      for (const auto& name : stale) forget(name);
      if (event->mask & IN_IGNORED) dependents_.erase(event->wd);  // the watch is gone
    }
  }
}

void InstalledBinaryCache::forget(const std::string& name) {
  kept_.erase(name);
  for (auto& [watch, dependents] : dependents_)
    std::erase_if(dependents, [&](const Dependent& dependent) { return dependent.name == name; });
}

}  // namespace kelvo::runtimes
