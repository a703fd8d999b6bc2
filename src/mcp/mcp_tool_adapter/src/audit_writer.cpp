/*
 * Callers queue rows under one mutex, and a single thread takes the whole queue at once and writes
 * it with the mutex released, so appends go on during a commit. Two running counts, rows queued
 * and rows finished, tell a waiter when its rows are done.
 */
#include "kelvo/mcp_tool_adapter/audit_writer.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvo/base/log.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::mcp_tool_adapter {

namespace permissions = storage::mcp_permissions;

void write_audit_rows(const storage::DataStore& store,
                      std::span<const permissions::AuditRow> rows) {
  if (rows.empty()) return;
  auto connection = store.conn();
  if (!connection) {
    for (std::size_t left = rows.size(); left > 0; --left)
      log_warn("mcp", "invoke_mcp_tool: failed to acquire DB connection for audit: " +
                          connection.error().message());
    return;
  }
  auto written = permissions::insert_audit_rows(**connection, rows);
  if (written) return;
  // Retrying a batch of one would only repeat the insert that just failed.
  if (rows.size() == 1) {
    log_warn("mcp", "invoke_mcp_tool: failed to write audit log: " + written.error().message());
    return;
  }
  // Relies on the failed transaction having left nothing behind; otherwise this would store rows
  // twice.
  for (const auto& row : rows)
    if (auto alone = permissions::insert_audit(**connection, row); !alone)
      log_warn("mcp", "invoke_mcp_tool: failed to write audit log: " + alone.error().message());
}

struct AuditWriter::Queue {
  explicit Queue(const storage::DataStore& data) : store(data) {}

  void commit_until_stopped() {
    std::unique_lock lock(mutex);
    for (;;) {
      rows_or_stop.wait(lock, [&] { return stopping || !rows.empty(); });
      // An empty queue here means stopping is set. Rows still queued at shutdown are written
      // first, and the loop ends on a later pass.
      if (rows.empty()) return;
      std::vector<permissions::AuditRow> batch(std::make_move_iterator(rows.begin()),
                                               std::make_move_iterator(rows.end()));
      rows.clear();
      // Wakes every blocked append, since the whole queue was freed, and does so before the slow
      // write.
      room.notify_all();
      lock.unlock();
      write_audit_rows(store, batch);
      lock.lock();
      // Rows given up count too; without them wait_written would never return.
      written += batch.size();
      progress.notify_all();
    }
  }

  const storage::DataStore store;
  std::mutex mutex;
  std::condition_variable rows_or_stop;
  std::condition_variable room;
  std::condition_variable progress;
  std::deque<permissions::AuditRow> rows;
  std::uint64_t appended = 0;  // rows ever queued
  std::uint64_t written = 0;   // of those, rows committed or given up
  bool stopping = false;
  std::thread committer;
};

AuditWriter::AuditWriter(const storage::DataStore& store) : queue_(std::make_unique<Queue>(store)) {
  // The raw pointer stays valid because the destructor joins the thread before queue_ is released.
  queue_->committer = std::thread([queue = queue_.get()] { queue->commit_until_stopped(); });
}

AuditWriter::~AuditWriter() {
  {
    // Setting the flag under the mutex keeps the thread from missing the wake-up between its check
    // and its sleep, which would hang the join.
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->rows_or_stop.notify_one();
  queue_->committer.join();
}

bool AuditWriter::try_append(permissions::AuditRow& row) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->rows.size() >= kQueuedRowsMax) return false;
    queue_->rows.push_back(std::move(row));
    ++queue_->appended;
  }
  queue_->rows_or_stop.notify_one();
  return true;
}

void AuditWriter::append(permissions::AuditRow row) {
  {
    std::unique_lock lock(queue_->mutex);
    queue_->room.wait(lock, [&] { return queue_->rows.size() < kQueuedRowsMax; });
    queue_->rows.push_back(std::move(row));
    ++queue_->appended;
  }
  queue_->rows_or_stop.notify_one();
}

void AuditWriter::wait_written() {
  std::unique_lock lock(queue_->mutex);
  // Fixed at entry, so later appends do not prolong the wait: with 10 appended and 7 written, it
  // ends at 10 written.
  const auto target = queue_->appended;
  queue_->progress.wait(lock, [&] { return queue_->written >= target; });
}

}  // namespace kelvo::mcp_tool_adapter
