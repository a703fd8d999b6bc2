#include "walker.h"

#include <dirent.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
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
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back([this] { work(); });
    work();
    for (auto& thread : threads) thread.join();
    return {std::move(results_), cap_reached_.load()};
  }

 private:
  void work() {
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
      visit(job);
      std::lock_guard lock(queue_mutex_);
      --busy_;
      if (busy_ == 0 && queue_.empty()) wake_.notify_all();
    }
  }

  void push(Job job) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(job));
    wake_.notify_one();
  }

  void halt() {
    std::lock_guard lock(queue_mutex_);
    stop_ = true;
    wake_.notify_all();
  }

  void visit(const Job& job) {
    auto listing = file_system_.list(job.path);
    if (!listing) return;
    // Only files the listing shows are opened, which saves two failed opens a folder.
    IgnoreFilesPresent present{};
    for (const auto& entry : *listing) {
      if (entry.name == ".ignore") present[0] = true;
      if (entry.name == ".gitignore") present[1] = true;
      if (entry.name == ".git") present[2] = true;
    }
    auto chain = job.chain;
    if (auto level = read_ignore_level(file_system_, job.path, present)) {
      auto extended = std::make_shared<IgnoreChain>(*job.chain);
      extended->push_back(std::move(level));
      chain = std::move(extended);
    }

    std::vector<ScannedEntry> found;
    found.reserve(listing->size());
    std::vector<Job> folders;
    for (const auto& entry : *listing) {
      if (stop_flag_.load(std::memory_order_relaxed)) break;
      std::string path = join(job.path, entry.name);
      const std::string_view relative = std::string_view(path).substr(relative_start_);
      std::optional<struct stat> status = entry.status;
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        if (!status) status = file_system_.lstat(path);
        if (!status) continue;
        type = S_ISDIR(status->st_mode) ? DT_DIR : S_ISLNK(status->st_mode) ? DT_LNK : DT_REG;
      }
      const bool is_dir = type == DT_DIR;
      if (overrides_.decide(relative, entry.name, is_dir) == IgnoreDecision::Ignore) continue;
      if (decide(*chain, path, entry.name, is_dir) == IgnoreDecision::Ignore) continue;
      if (!status) status = file_system_.lstat(path);
      if (!status) continue;
      const bool package = is_dir && is_package(entry.name);

      ScannedEntry scanned;
      scanned.hidden = entry.name.starts_with('.');
      scanned.mtime = mtime_of(*status);
      scanned.kind = is_dir           ? EntryKind::Folder
                     : type == DT_LNK ? EntryKind::Symlink
                                      : EntryKind::File;
      if (seen_.fetch_add(1) >= budget_) {
        cap_reached_ = true;
        stop_flag_ = true;
        halt();
        break;
      }
      scanned.file_id = file_id::derive_from_metadata(path, *status);
      if (is_dir && !package) folders.push_back({path, chain});
      scanned.path = std::move(path);
      found.push_back(std::move(scanned));
    }
    {
      std::lock_guard lock(results_mutex_);
      for (auto& scanned : found) results_.push_back(std::move(scanned));
    }
    for (auto& folder : folders) {
      if (stop_flag_) break;
      push(std::move(folder));
    }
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
  std::mutex results_mutex_;
  std::vector<ScannedEntry> results_;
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
