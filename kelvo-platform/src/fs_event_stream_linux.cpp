/*
 * Watches folder trees through inotify and reports creations, removals and changes to a handler.
 * An inotify watch covers a single folder, so watch_recursive arms the accepted folders below the
 * root, and the reader thread arms those that appear later. The reader takes a batch of kernel
 * events, translates it under the mutex into events with full paths, then calls the handler
 * without the lock. The maps from watch to path and back are shared by callers and reader and must
 * change together. The destructor wakes the reader through an eventfd and joins it before closing
 * the descriptors.
 */
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "kelvo/base/log.h"
#include "kelvo/platform/fs_event_stream.h"

namespace kelvo::platform {
namespace {

constexpr std::string_view kFsEventsLogSource = "fs_events";
// IN_MODIFY is left out, so a file written in many pieces is reported when its writer closes it,
// not at each write.
constexpr std::uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_EXCL_UNLINK;
// Enough for thousands of events a read, so a burst is drained in few calls.
constexpr std::size_t kReadBufferBytes = 1 << 18;

std::string os_message(int error) { return std::generic_category().message(error); }

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The character after the folder's name must be a separator: "/srv/a/b" is below "/srv/a",
// "/srv/ab" is not. "/" needs its own case because it already ends in one.
bool is_below(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// lstat does not follow links, so a symbolic link to a folder is not a folder here.
bool is_folder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Paths are map keys and prefixes, so "/srv//" must become "/srv". A lone "/" is kept.
std::string without_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class InotifyStream final : public FsEventStream {
 public:
  InotifyStream(int inotify_fd, int stop_fd, FsEventHandler handler, FsWatchFilter filter)
      : inotify_fd_(inotify_fd),
        stop_fd_(stop_fd),
        handler_(std::move(handler)),
        filter_(std::move(filter)) {
    // Started in the body because the loop uses the maps, the mutex and the handler at once, and
    // they must be constructed by then.
    reader_ = std::thread([this] { read_loop(); });
  }

  ~InotifyStream() override {
    const std::uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and the reader sees the stop even if it is
    // busy now. The stream must not be destroyed from its own handler, since the reader cannot
    // join itself.
    [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
    reader_.join();
    ::close(inotify_fd_);
    ::close(stop_fd_);
  }

  Expected<void, PlatformError> watch_recursive(const std::string& root_text) override {
    const std::string root = without_trailing_separators(root_text);
    {
      std::lock_guard lock(mutex_);
      // IN_DONT_FOLLOW is absent here, unlike in add_folder_watch, so a root may be a symbolic
      // link to a folder.
      const int wd = ::inotify_add_watch(inotify_fd_, root.c_str(), kChangeMask | IN_ONLYDIR);
      if (wd < 0) {
        const int error = errno;
        return Unexpected(PlatformError::os_api("cannot watch " + root + ": " + os_message(error)));
      }
      if (!remember(wd, root)) return {};  // already watched through an enclosing root
    }
    // Runs after the lock is let go, and with no event list, so entries that exist already are not
    // reported as created.
    watch_children(root, nullptr);
    report_refusals();
    return {};
  }

  std::size_t refused_watches() const override { return refused_.load(); }

 private:
  // False when the watch already stood for a folder we know.
  bool remember(int wd, const std::string& path) {
    // inotify returns the same descriptor when a folder is watched again, so a failed insert means
    // that it is known.
    auto [it, inserted] = path_of_.try_emplace(wd, path);
    if (!inserted) return false;
    wd_of_[path] = wd;
    return true;
  }

  // Watches every accepted folder below `folder`; with `found` set (on the
  // reader, which holds the lock), also reports each entry seen as created.
  void watch_children(const std::string& folder, std::vector<FsEvent>* found) {
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
      const std::string current = std::move(pending.back());
      pending.pop_back();
      DIR* dir = ::opendir(current.c_str());
      // A folder that has vanished or cannot be read is skipped; the rest of the walk goes on.
      if (dir == nullptr) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(current, name);
        // Some file systems do not fill in d_type, and only then is the extra lstat needed.
        const bool is_dir =
            entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && is_folder(path));
        if (found) found->push_back({FsEventKind::Create, path, is_dir, false});
        if (!is_dir || (filter_ && !filter_(path))) continue;
        // Taken per folder, so the reader keeps draining while a big tree is armed.
        std::lock_guard lock(mutex_);
        // The watch is set before the folder is read, so an entry made in between shows up in the
        // listing, in an inotify event or in both. Handlers may therefore see a creation twice.
        if (add_folder_watch(path)) pending.push_back(std::move(path));
      }
      ::closedir(dir);
    }
  }

  // True when the folder is newly watched and its contents should be read.
  bool add_folder_watch(const std::string& path) {
    const int wd =
        ::inotify_add_watch(inotify_fd_, path.c_str(), kChangeMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
      // ENOSPC means the user's watch limit is reached. Other failures, such as a folder already
      // gone, are not counted.
      if (errno == ENOSPC) refused_.fetch_add(1);
      return false;
    }
    return remember(wd, path);
  }

  void report_refusals() {
    const std::size_t refused = refused_.load();
    // The zero test comes first so that a call without refusals does not use up the single warning
    // each stream gives.
    if (refused == 0 || refusal_logged_.exchange(true)) return;
    kelvo::log_warn(kFsEventsLogSource,
                    "fs.inotify.max_user_watches is spent: " + std::to_string(refused) +
                        " folders are not watched; raise fs.inotify.max_user_watches "
                        "(sysctl) to watch them");
  }

  void forget_tree(const std::string& folder, bool remove_watches) {
    auto first = wd_of_.lower_bound(folder);
    auto it = first;
    while (it != wd_of_.end() && (it->first == folder || is_below(it->first, folder))) {
      if (remove_watches) ::inotify_rm_watch(inotify_fd_, it->second);
      path_of_.erase(it->second);
      it = wd_of_.erase(it);
    }
  }

  // A watched parent reports the folder's deletion or move itself; only a
  // folder with none (a root) is reported here. A root moved away keeps its
  // watches on the moved inodes: they are dropped, as for a folder moved away.
  void report_self_gone(std::string folder, std::vector<FsEvent>& events) {
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && folder.size() > 1 &&
        wd_of_.contains(slash == 0 ? std::string("/") : folder.substr(0, slash)))
      return;
    forget_tree(folder, true);
    events.push_back({FsEventKind::Remove, std::move(folder), true, false});
  }

  void read_loop() {
    std::vector<char> buffer(kReadBufferBytes);
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      // Drain everything the kernel holds before handing events on.
      for (;;) {
        // The descriptor is non-blocking, so an empty queue makes read fail and ends the drain
        // instead of stalling the thread.
        const ssize_t got = ::read(inotify_fd_, buffer.data(), buffer.size());
        if (got <= 0) break;
        std::vector<FsEvent> events;
        {
          std::lock_guard lock(mutex_);
          translate(buffer.data(), static_cast<std::size_t>(got), events);
        }
        // The lock is free again here, so a handler may call watch_recursive.
        for (const FsEvent& event : events) handler_(event);
      }
    }
  }

  void translate(const char* data, std::size_t size, std::vector<FsEvent>& events) {
    for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(data + at);
      at += sizeof(inotify_event) + event->len;
      // An overflow belongs to no watch, so it must be handled before the lookup, which would drop
      // it. It goes out with an empty path and the last field true.
      if (event->mask & IN_Q_OVERFLOW) {
        events.push_back({FsEventKind::Modify, {}, false, true});
        continue;
      }
      auto folder = path_of_.find(event->wd);
      if (folder == path_of_.end()) continue;
      // The kernel has already removed this watch, so only the two map entries are left to drop.
      if (event->mask & IN_IGNORED) {
        wd_of_.erase(folder->second);
        path_of_.erase(folder);
        continue;
      }
      if (event->len == 0) {  // the watched folder itself
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) report_self_gone(folder->second, events);
        continue;
      }
      // The name is padded with null bytes that len includes, and the view stops at the first. The
      // path is built now because arming a new folder can rehash path_of_ and invalidate the
      // iterator.
      const std::string path = join(folder->second, std::string_view(event->name));
      const bool is_dir = (event->mask & IN_ISDIR) != 0;
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        events.push_back({FsEventKind::Create, path, is_dir, false});
        // A folder may have been filled before its watch was set, or moved in with contents, so
        // those are listed as created, after the folder itself.
        if (is_dir && (!filter_ || filter_(path)) && add_folder_watch(path)) {
          watch_children(path, &events);
          report_refusals();
        }
      } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        events.push_back({FsEventKind::Remove, path, is_dir, false});
        // A folder moved away keeps its watches on the moved inodes: drop them,
        // so changes out there are not reported under the old names.
        if (is_dir) forget_tree(path, (event->mask & IN_MOVED_FROM) != 0);
      } else if (event->mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
        events.push_back({FsEventKind::Modify, path, is_dir, false});
      }
    }
  }

  const int inotify_fd_;
  const int stop_fd_;
  const FsEventHandler handler_;
  const FsWatchFilter filter_;
  std::recursive_mutex mutex_;  // the reader holds it while it arms new folders
  std::unordered_map<int, std::string> path_of_;
  std::map<std::string, int> wd_of_;  // ordered, so a subtree is one range
  std::atomic<std::size_t> refused_{0};
  std::atomic<bool> refusal_logged_{false};
  std::thread reader_;
};

}  // namespace

Expected<std::unique_ptr<FsEventStream>, PlatformError> open_inotify_stream(FsEventHandler handler,
                                                                            FsWatchFilter filter) {
  if (!handler) return Unexpected(PlatformError::invalid_input("no event handler"));
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    const int error = errno;
    return Unexpected(PlatformError::os_api("cannot start inotify: " + os_message(error)));
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) {
    const int error = errno;
    ::close(inotify_fd);
    return Unexpected(PlatformError::os_api("cannot create an event fd: " + os_message(error)));
  }
  // A constructor that throws runs no destructor, so if the thread cannot start, the descriptors
  // still belong to this function and are closed in the handler below.
  try {
    return std::unique_ptr<FsEventStream>(std::make_unique<InotifyStream>(
        inotify_fd, stop_fd, std::move(handler), std::move(filter)));
  } catch (const std::system_error& error) {
    ::close(inotify_fd);
    ::close(stop_fd);
    return Unexpected(
        PlatformError::os_api(std::string("cannot start the reader: ") + error.what()));
  }
}

FsEventStreamFactory inotify_stream_factory() { return &open_inotify_stream; }

}  // namespace kelvo::platform
