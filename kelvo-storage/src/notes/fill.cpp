// The start-up fill. The caller's thread reads the sealed rows and hands them
// out in runs; a few threads decrypt each run and turn it into a batch of the
// text index and the runs' lookup keys while the reading goes on. Then both
// are installed at once. Whatever a write reaches while the fill runs is
// newer than the fill's copy and kept, in the index and in the cache.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "kelvo/storage/notes.h"
#include "kelvo/storage/notes_fts.h"
#include "note_cache.h"
#include "prefix_index/fill_permit.h"
#include "rows.h"

namespace kelvo::storage::notes {

namespace {

constexpr std::size_t kRun = 128;  // notes per index batch
// Tokenising costs far more than reading, so the reader keeps several busy;
// they share the fills' thread budget with the clipboard's fill.
constexpr unsigned kMaxWorkers = 5;

struct Run {
  std::size_t number = 0;
  std::vector<rows::SealedNote> notes;
};

struct Opened {
  NotesFts::FillBatch batch;
  std::vector<std::pair<std::string, NoteKeys>> keys;
};

Opened open_run(std::vector<rows::SealedNote> notes, DataKeyView key) {
  Opened out;
  out.keys.reserve(notes.size());
  for (auto& note : notes) {
    note.title = decrypt_field(note.title, key);
    note.body = decrypt_field(note.body, key);
    out.keys.emplace_back(note.id, keys_of(note));
    NotesFts::add_to_batch(out.batch, std::move(note.id), std::move(note.title),
                           std::move(note.body));
  }
  return out;
}

// Runs handed from the reader to the workers; results kept by run number.
class Pipeline {
 public:
  explicit Pipeline(DataKeyView key) : key_(key) {
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Pipeline() { stop(); }

  void push(std::vector<rows::SealedNote> notes) {
    std::lock_guard lock(mutex_);
    queue_.push_back({pushed_++, std::move(notes)});
    results_.emplace_back();
    ready_.notify_one();
  }

  // Waits for the workers; rethrows the first exception of one.
  std::deque<Opened> finish() {
    stop();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(results_);
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    workers_.clear();
  }

  void work() {
    while (true) {
      Run run;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        run = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        const prefix_index::FillPermit permit;
        auto opened = open_run(std::move(run.notes), key_);
        std::lock_guard lock(mutex_);
        results_[run.number] = std::move(opened);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
    }
  }

  DataKeyView key_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Run> queue_;
  std::size_t pushed_ = 0;
  bool closed_ = false;
  std::deque<Opened> results_;  // stable while workers fill them
  std::exception_ptr failure_;
  std::vector<std::jthread> workers_;
};

}  // namespace

Result<void> rebuild_from_disk(Connection& connection, NotesFts& fts, DataKeyView key) {
  fts.begin_fill();
  auto snapshot = fts.cache().begin_snapshot();
  // Ends the fills on every way out, an exception included.
  struct Unfinished {
    NotesFts& fts;
    std::optional<NoteCache::Snapshot>& snapshot;
    bool index = true;
    ~Unfinished() {
      if (index) fts.cancel_fill();
      if (snapshot) fts.cache().abandon(*snapshot);
    }
  } unfinished{fts, snapshot};

  std::deque<Opened> opened;
  {
    Pipeline pipeline(key);
    std::vector<rows::SealedNote> run;
    auto read = rows::each_sealed(connection, [&](rows::SealedNote note) {
      run.push_back(std::move(note));
      if (run.size() == kRun) pipeline.push(std::exchange(run, {}));
    });
    if (!read) return Unexpected(std::move(read).error());
    if (!run.empty()) pipeline.push(std::move(run));
    opened = pipeline.finish();
  }
  std::unordered_map<std::string, NoteKeys> entries;
  std::vector<NotesFts::FillBatch> batches;
  for (auto& run : opened) {
    for (auto& [id, keys] : run.keys) entries.insert_or_assign(std::move(id), std::move(keys));
    batches.push_back(std::move(run.batch));
  }
  if (snapshot) {
    fts.cache().install(*snapshot, std::move(entries));
    snapshot.reset();
  }
  fts.end_fill(std::move(batches));
  unfinished.index = false;
  return {};
}

}  // namespace kelvo::storage::notes
