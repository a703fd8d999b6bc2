#pragma once
// Commits the tool gate's audit rows on a thread of its own, so that a tool
// call's reply does not wait for the row's sync to disk. Rows are committed
// in the order they were appended; those that queued while a commit ran go
// into the next one together. Whoever reads or deletes audit rows first
// calls `wait_written`, so a row appended before is never missed. Dropping
// the writer commits everything still queued; it holds its own handle on the
// database, which therefore closes after that.

#include <cstddef>
#include <memory>
#include <span>

#include "kelvo/storage/mcp_permissions.h"

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::mcp_tool_adapter {

// Writes the rows, already sealed, as one transaction; when that fails, each
// row on its own, so a bad row costs only itself. Never fails: what cannot
// be written is a warning ("invoke_mcp_tool: failed to acquire DB connection
// for audit: {}", "invoke_mcp_tool: failed to write audit log: {}") per row.
void write_audit_rows(const storage::DataStore& store,
                      std::span<const storage::mcp_permissions::AuditRow> rows);

class AuditWriter {
 public:
  // At most this many rows wait for their commit (besides the batch being
  // committed); an append to a full queue waits for room.
  static constexpr std::size_t kQueuedRowsMax = 1024;

  explicit AuditWriter(const storage::DataStore& store);
  ~AuditWriter();
  AuditWriter(const AuditWriter&) = delete;
  AuditWriter& operator=(const AuditWriter&) = delete;

  // Queues the row, unless the queue is full: then `row` is left as it was
  // and the answer is false. Never waits, so a coroutine may call it.
  bool try_append(storage::mcp_permissions::AuditRow& row);
  // Queues the row, waiting for room. Blocking.
  void append(storage::mcp_permissions::AuditRow row);
  // Returns once every row appended before the call is committed or given
  // up with its warning. Blocking.
  void wait_written();

 private:
  struct Queue;
  std::unique_ptr<Queue> queue_;
};

}  // namespace kelvo::mcp_tool_adapter
