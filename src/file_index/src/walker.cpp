/*
 * Lists the entries below a root folder with several threads, leaving out what ignore files and
 * exclude patterns reject. walk_root builds the overrides and the ignore chain of the folders
 * above the root, then hands Walk the root as first job. A worker takes a folder from the shared
 * queue, lists it, extends the chain with the folder's own ignore files, records the accepted
 * entries and queues the subfolders. The walk ends when the queue is empty and no worker is busy,
 * or when the budget is exceeded. Results arrive in no fixed order, and the root itself is not
 * among them.
 */
#include "kelvo/file_index/walker.h"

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

namespace kelvo::file_index {
namespace {

constexpr unsigned kMaxWorkers = 4;

// Counts the processors this thread may run on, not all in the machine: 2 allowed gives 2 workers,
// 16 gives 4. Falls back to 1 when the mask cannot be read.
unsigned worker_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int available = CPU_COUNT(&set);
  return available <= 0 ? 1 : std::min<unsigned>(static_cast<unsigned>(available), kMaxWorkers);
}

// The ignore files of one folder, by precedence: .ignore, then .gitignore,
// then the repository's exclude file.
struct IgnoreLevel {
  std::string folder;
  std::array<IgnoreRules, 3> by_precedence;
};
using IgnoreChain = std::vector<std::shared_ptr<const IgnoreLevel>>;  // outermost first

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Which ignore files a folder holds, in precedence order.
using IgnoreFilesPresent = std::array<bool, 3>;
constexpr std::array<std::string_view, 3> kIgnoreFiles = {".ignore", ".gitignore", ".git/info/exclude"};

std::shared_ptr<const IgnoreLevel> read_ignore_level(WalkFileSystem& file_system,
                                                     const std::string& folder,
                                                     const IgnoreFilesPresent& present) {
  auto level = std::make_shared<IgnoreLevel>();
  level->folder = folder;
  bool any = false;
  for (std::size_t i = 0; i < kIgnoreFiles.size(); ++i) {
    if (!present[i]) continue;
    const std::string file = join(folder, kIgnoreFiles[i]);
    if (auto contents = file_system.read_file(file)) {
      level->by_precedence[i].add_file_contents(*contents);
      any = any || !level->by_precedence[i].empty();
    }
  }
  // Null when no file gave a rule, so such folders add nothing to the chain.
  return any ? level : nullptr;
}

IgnoreDecision decide(const IgnoreChain& chain, const std::string& path, std::string_view name,
                      bool is_dir) {
  // File kind outranks depth: a .ignore rule of an outer folder beats a .gitignore rule of an
  // inner one. Within a kind the innermost folder is asked first, and the first decision other
  // than None wins.
  for (std::size_t kind = 0; kind < 3; ++kind) {
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
      const IgnoreRules& rules = (*level)->by_precedence[kind];
      if (rules.empty()) continue;
      const std::string& folder = (*level)->folder;
      // Cuts the folder and its slash off the path: with /home/a (7 characters) skip is 8 and
      // /home/a/b.txt becomes b.txt. The folder / already ends in its slash, so 1 is enough.
      const std::size_t skip = folder.size() == 1 ? 1 : folder.size() + 1;
      if (path.size() <= skip) continue;
      const IgnoreDecision decision = rules.decide(std::string_view(path).substr(skip), name, is_dir);
      if (decision != IgnoreDecision::None) return decision;
    }
  }
  return IgnoreDecision::None;
}

bool is_package(std::string_view name) {
  const auto extension = text::extension_of(name);
  if (!extension || text::valid_or_empty(*extension).empty()) return false;
  const std::string lowered = text::lower(*extension);
  for (std::string_view package : PACKAGE_EXTENSIONS) {
    if (lowered == package) return true;
  }
  return false;
}

std::uint32_t mtime_of(const struct stat& status) {
  if (status.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_mtim.tv_sec));
}

struct Job {
  std::string path;
  std::string relative;  // below the root
  // Shared and read by several workers at once; a folder with rules of its own gets a new chain.
  std::shared_ptr<const IgnoreChain> chain;
};

class Walk {
 public:
  Walk(WalkFileSystem& file_system, const IgnoreRules& overrides, std::size_t budget)
      : file_system_(file_system), overrides_(overrides), budget_(budget) {}

  // The root is queued before any thread starts, since an empty queue with nobody busy means the
  // end. The calling thread is a worker too, so the loop starts at 1. After the joins no lock is
  // needed for the results.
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
        // An empty queue alone is not the end: a busy worker may still push subfolders.
        wake_.wait(lock, [&] { return stop_ || !queue_.empty() || busy_ == 0; });
        if (stop_ || queue_.empty()) {
          wake_.notify_all();
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
        // Raised under the lock that took the job, so no other worker can see an empty queue and
        // zero busy while this folder is still to be visited.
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
      // Copied, not extended in place, because jobs for sibling folders share the old chain.
      auto extended = std::make_shared<IgnoreChain>(*job.chain);
      extended->push_back(std::move(level));
      chain = std::move(extended);
    }

    std::vector<ScannedEntry> found;
    std::vector<Job> folders;
    for (const auto& entry : *listing) {
      if (stop_flag_.load(std::memory_order_relaxed)) break;
      std::string path = join(job.path, entry.name);
      std::string relative = job.relative.empty() ? entry.name : job.relative + "/" + entry.name;
      std::optional<struct stat> status;
      unsigned char type = entry.type;
      // Some file systems report no type in the listing. lstat does not follow links, so a link to
      // a folder stays a link and is not entered.
      if (type == DT_UNKNOWN) {
        status = file_system_.lstat(path);
        if (!status) continue;
        type = S_ISDIR(status->st_mode) ? DT_DIR : S_ISLNK(status->st_mode) ? DT_LNK : DT_REG;
      }
      const bool is_dir = type == DT_DIR;
      // Only Ignore ends it here; any other answer still leaves the entry to the ignore files.
      if (overrides_.decide(relative, entry.name, is_dir) == IgnoreDecision::Ignore) continue;
      if (decide(*chain, path, entry.name, is_dir) == IgnoreDecision::Ignore) continue;
      if (!status) status = file_system_.lstat(path);
      if (!status) continue;
      const bool package = is_dir && is_package(entry.name);

      ScannedEntry scanned;
      scanned.hidden = entry.name.starts_with('.');
      scanned.mtime = mtime_of(*status);
      scanned.kind = is_dir ? EntryKind::Folder : type == DT_LNK ? EntryKind::Symlink : EntryKind::File;
      // fetch_add returns the count before this entry. With a budget of 3, the entries seeing 0, 1
      // and 2 are kept; the fourth sees 3, is dropped and stops all workers. Exactly 3 entries do
      // not set cap_reached_.
      if (seen_.fetch_add(1) >= budget_) {
        cap_reached_ = true;
        stop_flag_ = true;
        halt();
        break;
      }
      scanned.file_id = file_id::derive_from_metadata(path, *status);
      // A package folder is recorded but not entered.
      if (is_dir && !package) folders.push_back({path, relative, chain});
      scanned.path = std::move(path);
      found.push_back(std::move(scanned));
    }
    {
      std::lock_guard lock(results_mutex_);
      for (auto& scanned : found) results_.push_back(std::move(scanned));
    }
    // Pushed before work lowers busy_, so the others cannot take the walk for finished.
    for (auto& folder : folders) {
      if (stop_flag_) break;
      push(std::move(folder));
    }
  }

  WalkFileSystem& file_system_;
  const IgnoreRules& overrides_;
  const std::size_t budget_;

  std::mutex queue_mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  unsigned busy_ = 0;
  bool stop_ = false;

  std::atomic<std::size_t> seen_{0};
  std::atomic<bool> cap_reached_{false};
  // Lets visit notice the stop without the queue lock; stop_ is its counterpart for the wait in
  // work.
  std::atomic<bool> stop_flag_{false};
  std::mutex results_mutex_;
  std::vector<ScannedEntry> results_;
};

IgnoreRules build_overrides(const std::vector<std::string>& exclude_patterns) {
  IgnoreRules overrides;
  for (std::string_view pattern : BUILTIN_EXCLUDES) overrides.add_line(pattern);
  for (const std::string& pattern : exclude_patterns) overrides.add_line(pattern);
  return overrides;
}

// Turns /data// into /data and ./src/ into src; a lone / stays.
std::string without_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

// The ignore files of the folders above the root, outermost first.
IgnoreChain parent_levels(WalkFileSystem& file_system, const std::string& root) {
  std::vector<std::string> folders;
  // Collected from the nearest parent outwards, then walked backwards to give the order the chain
  // needs.
  for (auto parent = text::parent_of(root); parent && !parent->empty();
       parent = text::parent_of(*parent)) {
    folders.emplace_back(*parent);
  }
  IgnoreChain chain;
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    // Above the root there is no listing: every file is tried.
    const IgnoreFilesPresent present{true, true, file_system.is_directory(join(*folder, ".git"))};
    if (auto level = read_ignore_level(file_system, *folder, present)) chain.push_back(std::move(level));
  }
  return chain;
}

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
  // Holds overrides by reference, which works because run joins its threads before this function
  // returns.
  Walk walk(file_system, overrides, budget);
  return walk.run({start, "", std::move(chain)});
}

}  // namespace kelvo::file_index
