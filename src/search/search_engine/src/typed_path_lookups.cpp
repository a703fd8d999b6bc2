#include "kelvo/search_engine/typed_path_lookups.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelvo::search_engine {

namespace {

struct Job {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::optional<Row> row;
};

}  // namespace

// Shared with the lookup threads, which may outlive the owner.
struct TypedPathLookups::Shared {
  Lookup lookup;
  std::size_t capacity;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Job>> running;
};

TypedPathLookups::TypedPathLookups(Lookup lookup, std::size_t capacity)
    : shared_(std::make_shared<Shared>()) {
  shared_->lookup = std::move(lookup);
  shared_->capacity = capacity;
}

std::optional<Row> TypedPathLookups::find(const std::string& path, std::chrono::milliseconds wait) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(shared_->mutex);
    if (auto running = shared_->running.find(path); running != shared_->running.end()) {
      job = running->second;
    } else {
      if (shared_->running.size() >= shared_->capacity) return std::nullopt;
      job = std::make_shared<Job>();
      try {
        std::thread([shared = shared_, job, path] {
          std::optional<Row> row;
          try {
            row = shared->lookup(path);
          } catch (...) {
            row.reset();  // a failed lookup gives no row
          }
          {
            std::lock_guard done(job->mutex);
            job->row = std::move(row);
            job->done = true;
          }
          job->ended.notify_all();
          std::lock_guard lock(shared->mutex);
          const auto entry = shared->running.find(path);
          if (entry != shared->running.end() && entry->second == job) shared->running.erase(entry);
        }).detach();
      } catch (const std::system_error&) {
        return std::nullopt;  // no thread to be had
      }
      shared_->running.emplace(path, job);
    }
  }
  std::unique_lock lock(job->mutex);
  if (!job->ended.wait_for(lock, wait, [&] { return job->done; })) return std::nullopt;
  return job->row;
}

std::size_t TypedPathLookups::outstanding() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running.size();
}

}  // namespace kelvo::search_engine
