#include "walker.h"

#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

#include "ignore_rules.h"
#include "kelvo/file_index/file_id.h"
#include "text.h"
#include "walk_rules.h"

namespace kelvo::file_index {
namespace {

using namespace walk_rules;

constexpr unsigned kMaxWorkers = 4;

unsigned worker_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int available = CPU_COUNT(&set);
  return available <= 0 ? 1 : std::min<unsigned>(static_cast<unsigned>(available), kMaxWorkers);
}

std::uint32_t mtime_of(const struct stat& status) {
  if (status.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_mtim.tv_sec));
}

struct Job {
  std::string path;
  std::shared_ptr<const IgnoreChain> chain;
};

// Where the path of an entry below `root` goes on below it: the path is the
// root, a separator (unless the root is "/") and the path relative to it, so
// the relative path is a view of the path itself rather than a string more.
std::size_t relative_start(const std::string& root) {
  return root.empty() || root.back() == '/' ? root.size() : root.size() + 1;
}

// What one worker reuses from folder to folder, and what it found.
struct WorkerState {
  WalkFileSystem::Listing listing;
  std::string path;
  std::vector<ScannedEntry> found;
  std::vector<Job> folders;  // of the folder being read
};

class Walk {
 public:
  Walk(WalkFileSystem& file_system, const IgnoreRules& overrides, std::size_t budget,
       std::size_t relative_start)
      : file_system_(file_system),
        overrides_(overrides),
        budget_(budget),
        relative_start_(relative_start) {}

  WalkResult run(Job root) {
    queue_.push_back(std::move(root));
    const unsigned workers = worker_count();
    std::vector<WorkerState> states(workers);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i)
      threads.emplace_back([this, &states, i] { work(states[i]); });
    work(states[0]);
    for (auto& thread : threads) thread.join();
    return {gather(states), cap_reached_.load()};
  }

 private:
  // Each worker keeps what it found to itself; the lists are laid end to end
  // once the walk is over, the longest moved whole.
  static std::vector<ScannedEntry> gather(std::vector<WorkerState>& states) {
    auto longest = std::max_element(states.begin(), states.end(), [](const auto& a, const auto& b) {
      return a.found.size() < b.found.size();
    });
    std::vector<ScannedEntry> entries = std::move(longest->found);
    longest->found.clear();
    std::size_t total = entries.size();
    for (const auto& state : states) total += state.found.size();
    entries.reserve(total);
    for (auto& state : states)
      std::move(state.found.begin(), state.found.end(), std::back_inserter(entries));
    return entries;
  }

  void work(WorkerState& state) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(queue_mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty() || busy_ == 0; });
        if (stop_ || queue_.empty()) {
          wake_.notify_all();
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
      }
      visit(job, state);
      std::lock_guard lock(queue_mutex_);
      --busy_;
      if (busy_ == 0 && queue_.empty()) wake_.notify_all();
    }
  }

  void push(std::vector<Job>& folders) {
    if (folders.empty()) return;
    std::lock_guard lock(queue_mutex_);
    for (auto& folder : folders) queue_.push_back(std::move(folder));
    wake_.notify_all();
  }

  void halt() {
    std::lock_guard lock(queue_mutex_);
    stop_ = true;
    wake_.notify_all();
  }

  void visit(const Job& job, WorkerState& state) {
    auto& listing = state.listing;
    if (!file_system_.list(job.path, listing)) return;
    // Only files the listing shows are opened, which saves two failed opens a folder.
    IgnoreFilesPresent present{};
    for (const auto& entry : listing.entries()) {
      const std::string_view name = listing.name(entry);
      if (name == ".ignore") present[0] = true;
      if (name == ".gitignore") present[1] = true;
      if (name == ".git") present[2] = true;
    }
    auto chain = job.chain;
    if (auto level = read_ignore_level(file_system_, job.path, present)) {
      auto extended = std::make_shared<IgnoreChain>(*job.chain);
      extended->push_back(std::move(level));
      chain = std::move(extended);
    }

    // Every entry's path is the folder's and its name, built in one buffer.
    std::string& path = state.path;
    path = job.path;
    if (path.empty() || path.back() != '/') path.push_back('/');
    const std::size_t folder_size = path.size();
    const std::size_t first = state.found.size();
    state.folders.clear();
    for (const auto& entry : listing.entries()) {
      if (stop_flag_.load(std::memory_order_relaxed)) break;
      const std::string_view name = listing.name(entry);
      path.resize(folder_size);
      path.append(name);
      const std::string_view relative = std::string_view(path).substr(relative_start_);
      // The listing's status, or one read by path when the listing has none.
      const struct stat* status = entry.has_status ? &entry.status : nullptr;
      struct stat read_by_path;
      const auto read_status = [&] {
        if (status) return true;
        const auto read = file_system_.lstat(path);
        if (!read) return false;
        read_by_path = *read;
        status = &read_by_path;
        return true;
      };
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        if (!read_status()) continue;
        type = S_ISDIR(status->st_mode) ? DT_DIR : S_ISLNK(status->st_mode) ? DT_LNK : DT_REG;
      }
      const bool is_dir = type == DT_DIR;
      if (overrides_.decide(relative, name, is_dir) == IgnoreDecision::Ignore) continue;
      if (decide(*chain, path, name, is_dir) == IgnoreDecision::Ignore) continue;
      if (!read_status()) continue;

      ScannedEntry& scanned = state.found.emplace_back();
      scanned.hidden = name.starts_with('.');
      scanned.mtime = mtime_of(*status);
      scanned.kind = is_dir           ? EntryKind::Folder
                     : type == DT_LNK ? EntryKind::Symlink
                                      : EntryKind::File;
      scanned.file_id = file_id::derive_from_metadata(path, *status);
      scanned.path = path;
      if (is_dir && !is_package(name)) state.folders.push_back({path, chain});
    }
    // The folder's entries take their places in the budget at once: those
    // past it are dropped, and the walk stops without entering its folders.
    if (const std::size_t count = state.found.size() - first; count > 0) {
      const std::size_t before = seen_.fetch_add(count);
      if (before + count > budget_) {
        state.found.resize(first + (before >= budget_ ? 0 : budget_ - before));
        cap_reached_ = true;
        stop_flag_ = true;
        halt();
      }
    }
    if (!stop_flag_) push(state.folders);
  }

  WalkFileSystem& file_system_;
  const IgnoreRules& overrides_;
  const std::size_t budget_;
  const std::size_t relative_start_;

  std::mutex queue_mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  unsigned busy_ = 0;
  bool stop_ = false;

  std::atomic<std::size_t> seen_{0};
  std::atomic<bool> cap_reached_{false};
  std::atomic<bool> stop_flag_{false};
};

}  // namespace

WalkResult walk_root(const std::string& root, const std::vector<std::string>& exclude_patterns,
                     std::size_t budget) {
  return walk_root(root, exclude_patterns, budget, *real_walk_file_system());
}

WalkResult walk_root(const std::string& root, const std::vector<std::string>& exclude_patterns,
                     std::size_t budget, WalkFileSystem& file_system) {
  const std::string start = without_trailing_separators(root);
  if (start.empty()) return {};
  const IgnoreRules overrides = build_overrides(exclude_patterns);
  auto chain = std::make_shared<const IgnoreChain>(parent_levels(file_system, start));
  Walk walk(file_system, overrides, budget, relative_start(start));
  return walk.run({start, std::move(chain)});
}

}  // namespace kelvo::file_index
