// The threads table's rows, the title backfill and the pruning of old threads.

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/storage/agents.h"
#include "row_support.h"
#include "transaction.h"

namespace kelvo::storage::agents {

namespace {

// The eight columns, then the storage class of the four a reader checks.
constexpr std::string_view kThreadSelect =
    "SELECT id, agent_id, title, is_pinned, provider_id, model_id, created_at, updated_at, "
    "typeof(title), typeof(is_pinned), typeof(created_at), typeof(updated_at) FROM threads ";

// A planted value of another storage class (text in is_pinned, a number in
// title) fails the read instead of being taken for something it is not.
Expected<ThreadRow, StorageError> thread_from_row(const Statement& statement) {
  // One rule for a checked column: where its typeof result stands in kThreadSelect, the name for
  // the error text, whether NULL is accepted, and the storage class it must otherwise have.
  struct Expectation {
    int type_column;
    std::string_view name;
    bool may_be_null;
    std::string_view type;
  };
  // The type positions 8 to 11 follow the eight data columns of kThreadSelect, so adding or moving
  // a column there means renumbering these and the reads below.
  constexpr Expectation kChecks[] = {{8, "title", true, "text"},
                                     {9, "is_pinned", false, "integer"},
                                     {10, "created_at", true, "integer"},
                                     {11, "updated_at", true, "integer"}};
  for (const auto& check : kChecks) {
    const auto found = statement.column_text_view(check.type_column);
    // With the text 'yes' in is_pinned, found is "text", which is neither "integer" nor an allowed
    // null, so the read fails with "invalid column type text in is_pinned". A NULL title passes,
    // while a NULL is_pinned does not.
    if (found == check.type || (check.may_be_null && found == "null")) continue;
    return Unexpected(StorageError::database("thread '" + statement.column_text(0) +
                                             "': invalid column type " + std::string(found) +
                                             " in " + std::string(check.name)));
  }
  ThreadRow thread;
  thread.id = statement.column_text(0);
  thread.agent_id = statement.column_text(1);
  thread.title = rows::optional_text(statement, 2);
  // Any nonzero integer counts as pinned, though the writers here store just 0 or 1.
  thread.is_pinned = statement.column_int64(3) != 0;
  thread.provider_id = rows::optional_text(statement, 4);
  thread.model_id = rows::optional_text(statement, 5);
  thread.created_at = rows::optional_int64(statement, 6);
  thread.updated_at = rows::optional_int64(statement, 7);
  return thread;
}

// An UPDATE by id that must change a row.
Expected<void, StorageError> update_existing(Statement& statement, Connection& connection,
                                             std::string_view id) {
  // The change count is read right after the write, before another statement on this connection
  // can replace it. SQLite counts matched rows even when the new values equal the old ones, so
  // pinning an already pinned thread succeeds and only an unknown id gives not found.
  if (auto done = rows::finish_write(statement); !done) return Unexpected(done.error());
  if (connection.changes() == 0) return Unexpected(rows::thread_not_found(id));
  return {};
}

// Few enough rows per write transaction that no other writer waits long.
constexpr std::size_t kBackfillBatch = 256;

// A thread lacking a title and the one worked out for it, held in memory between the read and the
// batched writes.
struct UntitledThread {
  std::string id;
  std::string title;
};

// Collects the threads whose title is NULL or blank, each with a proposed title. The inner join
// leaves out threads without a user message, so those stay untitled. The whole result is read
// before any title is written, so no write lock is held during the scan.
Expected<std::vector<UntitledThread>, StorageError> read_untitled(Connection& connection) {
  // The earliest user message's snippet is computed the way SQLite's own
  // substr and json_extract see it; a content that is not JSON is flagged
  // instead of failing the whole read.
  auto statement = rows::checked(connection.prepare(
      "SELECT t.id, json_valid(m.content), "
      "CASE WHEN json_valid(m.content) THEN substr(json_extract(m.content, '$.text'), 1, 80) END "
      "FROM threads t JOIN messages m ON m.rowid = ("
      "  SELECT rowid FROM messages WHERE thread_id = t.id AND role = 'user' "
      "  ORDER BY created_at ASC, rowid ASC LIMIT 1) "
      "WHERE t.title IS NULL OR trim(t.title) = '' ORDER BY t.rowid"));
  if (!statement) return Unexpected(std::move(statement).error());
  std::vector<UntitledThread> untitled;
  for (;;) {
    auto row = rows::checked(statement->step());
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) return untitled;
    auto id = statement->column_text(0);
    // Column 1 is the json_valid flag. Such a thread is logged and left out, so it remains
    // untitled and is met again by the next backfill.
    if (statement->column_int64(1) == 0) {
      log_warn("agents",
               "title backfill skips thread '" + id + "': its first user message is not JSON");
      continue;
    }
    // Used when the content has no text member or when its first 80 characters are blank after
    // trimming. A text of "  Plan a trip " gives "Plan a trip". Trimming comes after the cut, so a
    // title may be shorter than 80 characters even for a long message.
    std::string title = "New thread";
    if (!statement->column_is_null(2)) {
      const auto snippet = statement->column_text(2);
      const auto trimmed = utf8::trim_white_space(snippet);
      if (!trimmed.empty()) title = std::string(trimmed);
    }
    untitled.push_back({std::move(id), std::move(title)});
  }
}

// Writes one batch in its own write transaction; answers how many rows took
// their title (a thread titled since the read keeps its own).
Expected<std::uint64_t, StorageError> write_titles(Connection& connection,
                                                   std::span<const UntitledThread> batch,
                                                   std::int64_t now) {
  // BEGIN IMMEDIATE takes the write lock at the start, so the batch doesn't begin as a reader and
  // then fail when it needs to write.
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = rows::checked(transaction.begin()); !begun) return Unexpected(begun.error());
  // Prepared once and reused for the whole batch. The WHERE clause repeats the untitled test
  // because the list was read before this transaction began.
  auto statement =
      rows::checked(connection.prepare("UPDATE threads SET title = ?1, updated_at = ?2 "
                                       "WHERE id = ?3 AND (title IS NULL OR trim(title) = '')"));
  if (!statement) return Unexpected(std::move(statement).error());
  std::uint64_t titled = 0;
  for (const auto& thread : batch) {
    // A statement that has been stepped must be reset before SQLite accepts new bindings. On the
    // first pass there is nothing to undo.
    statement->reset();
    if (auto bound = rows::all_bound({statement->bind(1, std::string_view(thread.title)),
                                      statement->bind(2, now),
                                      statement->bind(3, std::string_view(thread.id))});
        !bound)
      return Unexpected(bound.error());
    if (auto done = rows::finish_write(*statement); !done) return Unexpected(done.error());
    // Adds 1 when the title was written and 0 when the thread was deleted or titled in the
    // meantime.
    titled += static_cast<std::uint64_t>(connection.changes());
  }
  // The count is returned only once the commit succeeds, so it never includes titles from a batch
  // that failed.
  if (auto committed = rows::checked(transaction.commit()); !committed)
    return Unexpected(committed.error());
  return titled;
}

// The victims' ids as one JSON array, for json_each.
std::string id_array(const std::vector<std::string>& ids) {
  // One JSON text lets a single bound parameter carry any number of ids, with no SQL built from
  // them. Two ids a and b become ["a","b"].
  kelvo::Json array = kelvo::Json::array();
  for (const auto& id : ids) array.push_back(id);
  // The replace handler substitutes invalid UTF-8 instead of throwing, which keeps an exception
  // out of the prune.
  return array.dump(-1, ' ', false, kelvo::Json::error_handler_t::replace);
}

// Runs one write whose only parameter, ?1, is the array from id_array. The SQL must unpack it with
// json_each.
Expected<void, StorageError> run_with_ids(Connection& connection, std::string_view sql,
                                          std::string_view ids) {
  auto statement = rows::checked(connection.prepare(sql));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, ids)); !bound) return Unexpected(bound.error());
  return rows::finish_write(*statement);
}

}  // namespace

// An unknown id is a success with an empty optional, unlike the updates below, which report not
// found. A row that exists but fails the type checks is an error, so a damaged thread is not
// mistaken for an absent one.
Expected<std::optional<ThreadRow>, StorageError> get_thread(Connection& connection,
                                                            std::string_view id) {
  auto statement = rows::checked(connection.prepare(std::string(kThreadSelect) + "WHERE id = ?1"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, id)); !bound) return Unexpected(bound.error());
  auto row = rows::checked(statement->step());
  if (!row) return Unexpected(std::move(row).error());
  if (!*row) return std::optional<ThreadRow>{};
  auto thread = thread_from_row(*statement);
  if (!thread) return Unexpected(std::move(thread).error());
  return std::optional<ThreadRow>{std::move(*thread)};
}

// Pinned threads come first, then the most recently updated. SQLite sorts NULL lowest, so threads
// without updated_at end each group. A single row that fails thread_from_row fails the whole list.
Expected<std::vector<ThreadRow>, StorageError> list_threads_for_agent(Connection& connection,
                                                                      std::string_view agent_id) {
  // idx_threads_agent_pinned_updated holds each agent's threads in this
  // order, so the rows come straight from it rather than through a sort.
  auto statement = rows::checked(connection.prepare(
      std::string(kThreadSelect) + "WHERE agent_id = ?1 ORDER BY is_pinned DESC, updated_at DESC"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, agent_id)); !bound)
    return Unexpected(bound.error());
  std::vector<ThreadRow> threads;
  for (;;) {
    auto row = rows::checked(statement->step());
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) return threads;
    auto thread = thread_from_row(*statement);
    if (!thread) return Unexpected(std::move(thread).error());
    threads.push_back(std::move(*thread));
  }
}

// Writes the row in the form thread_from_row accepts: missing optionals become NULL and the pinned
// flag becomes the integer 1 or 0.
Expected<void, StorageError> insert_thread(Connection& connection, const ThreadRow& thread) {
  auto statement = rows::checked(connection.prepare(
      "INSERT INTO threads (id, agent_id, title, is_pinned, provider_id, model_id, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::all_bound({statement->bind(1, std::string_view(thread.id)),
                                    statement->bind(2, std::string_view(thread.agent_id)),
                                    rows::bind_optional(*statement, 3, thread.title),
                                    statement->bind(4, std::int64_t{thread.is_pinned ? 1 : 0}),
                                    rows::bind_optional(*statement, 5, thread.provider_id),
                                    rows::bind_optional(*statement, 6, thread.model_id),
                                    rows::bind_optional(*statement, 7, thread.created_at),
                                    rows::bind_optional(*statement, 8, thread.updated_at)});
      !bound)
    return Unexpected(bound.error());
  return rows::finish_write(*statement);
}

// Deleting an id that does not exist succeeds, since the change count is not looked at here.
Expected<void, StorageError> delete_thread(Connection& connection, std::string_view id) {
  auto statement = rows::checked(connection.prepare("DELETE FROM threads WHERE id = ?1"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::checked(statement->bind(1, id)); !bound) return Unexpected(bound.error());
  return rows::finish_write(*statement);
}

// Sets the title even when one exists, and stores the caller's updated_at, which also moves the
// thread in the list and in the pruning order. A title of only spaces is accepted, but the
// backfill treats such a thread as untitled.
Expected<void, StorageError> update_thread_title(Connection& connection, std::string_view id,
                                                 std::string_view title, std::int64_t updated_at) {
  auto statement = rows::checked(
      connection.prepare("UPDATE threads SET title = ?1, updated_at = ?2 WHERE id = ?3"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::all_bound(
          {statement->bind(1, title), statement->bind(2, updated_at), statement->bind(3, id)});
      !bound)
    return Unexpected(bound.error());
  return update_existing(*statement, connection, id);
}

// Leaves updated_at alone, so pinning or unpinning does not make a thread look recently used. A
// pinned thread is exempt from pruning; once unpinned, it is judged by its old time.
Expected<void, StorageError> set_thread_pinned(Connection& connection, std::string_view id,
                                               bool pinned) {
  auto statement =
      rows::checked(connection.prepare("UPDATE threads SET is_pinned = ?1 WHERE id = ?2"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound = rows::all_bound(
          {statement->bind(1, std::int64_t{pinned ? 1 : 0}), statement->bind(2, id)});
      !bound)
    return Unexpected(bound.error());
  return update_existing(*statement, connection, id);
}

// Both columns are replaced together. An empty optional clears its column to NULL instead of
// keeping the old value, so a caller changing just the model must pass the provider again.
Expected<void, StorageError> set_thread_provider(Connection& connection, std::string_view id,
                                                 const std::optional<std::string>& provider_id,
                                                 const std::optional<std::string>& model_id) {
  auto statement = rows::checked(
      connection.prepare("UPDATE threads SET provider_id = ?1, model_id = ?2 WHERE id = ?3"));
  if (!statement) return Unexpected(std::move(statement).error());
  if (auto bound =
          rows::all_bound({rows::bind_optional(*statement, 1, provider_id),
                           rows::bind_optional(*statement, 2, model_id), statement->bind(3, id)});
      !bound)
    return Unexpected(bound.error());
  return update_existing(*statement, connection, id);
}

// Gives untitled threads a title and answers how many took one. Each batch commits on its own, so
// when a later batch fails the earlier titles stay, although the caller gets only the error.
// Running it again is harmless: the read skips threads that already have a title.
Expected<std::uint64_t, StorageError> backfill_thread_titles(Connection& connection,
                                                             std::int64_t now) {
  auto untitled = read_untitled(connection);
  if (!untitled) return Unexpected(std::move(untitled).error());
  const std::span<const UntitledThread> all(*untitled);
  std::uint64_t titled = 0;
  // With 600 untitled threads the batches hold 256, 256 and 88. The min keeps the last subspan
  // inside the list, and an empty list starts no transaction.
  for (std::size_t at = 0; at < all.size(); at += kBackfillBatch) {
    auto written =
        write_titles(connection, all.subspan(at, std::min(kBackfillBatch, all.size() - at)), now);
    if (!written) return Unexpected(std::move(written).error());
    titled += *written;
  }
  return titled;
}

// Deletes the oldest unpinned threads beyond the cap, along with their messages and run history,
// and answers how many threads went. Pinned threads neither count toward the cap nor get deleted,
// and the active thread is never chosen.
Expected<std::uint64_t, StorageError> prune_sessions_with_active(
    Connection& connection, std::uint64_t cap, const std::optional<std::string>& active_thread_id) {
  // A cap of 0 turns pruning off; it does not mean that no thread may stay.
  if (cap == 0) return std::uint64_t{0};
  // The active thread is excluded from the query below but still takes one place. With a cap of 5
  // and an active thread, the 4 newest others stay; with a cap of 1, none do. The check for 0
  // above keeps the subtraction from wrapping around.
  const std::uint64_t keep = active_thread_id ? cap - 1 : cap;
  // SQLite's OFFSET is a signed 64-bit number. Without the clamp a huge cap would turn negative,
  // which SQLite treats as 0, and every eligible thread would be selected for deletion.
  const auto offset = static_cast<std::int64_t>(
      std::min<std::uint64_t>(keep, std::numeric_limits<std::int64_t>::max()));

  // Chosen under the write lock, so no thread created or retitled meanwhile
  // is judged by an older order.
  Transaction transaction(connection, "BEGIN IMMEDIATE");
  if (auto begun = rows::checked(transaction.begin()); !begun) return Unexpected(begun.error());
  // Sorts newest first and skips the threads to keep, so the rows returned are the victims: six
  // eligible threads with an offset of 3 yield the three oldest. LIMIT -1 means no limit and is
  // there because OFFSET needs a LIMIT. The id settles equal times, and threads without updated_at
  // sort last and go first. A NULL ?1 switches the active thread test off.
  auto select = rows::checked(
      connection.prepare("SELECT id FROM threads WHERE is_pinned = 0 AND (?1 IS NULL OR id != ?1) "
                         "ORDER BY updated_at DESC, created_at DESC, id DESC LIMIT -1 OFFSET ?2"));
  if (!select) return Unexpected(std::move(select).error());
  if (auto bound = rows::all_bound(
          {rows::bind_optional(*select, 1, active_thread_id), select->bind(2, offset)});
      !bound)
    return Unexpected(bound.error());
  // The ids are gathered before anything is deleted, so the three deletes work on one fixed list
  // and the select is not stepped while its table changes.
  std::vector<std::string> victims;
  for (;;) {
    auto row = rows::checked(select->step());
    if (!row) return Unexpected(std::move(row).error());
    if (!*row) break;
    victims.push_back(select->column_text(0));
  }
  // Nothing has been written at this point, so there is nothing to commit.
  if (victims.empty()) return std::uint64_t{0};
  const auto ids = id_array(victims);

  // The runs history may be missing or refuse the delete; the prune goes on.
  static_cast<void>(
      run_with_ids(connection,
                   "DELETE FROM runs_history WHERE id IN (SELECT DISTINCT run_id FROM messages "
                   "WHERE thread_id IN (SELECT value FROM json_each(?1)) "
                   "AND run_id IS NOT NULL AND trim(run_id) <> '')",
                   ids));
  // Must come after the runs_history delete, which finds its run ids through these message rows.
  // From here on a failure ends the prune before the commit.
  if (auto done = run_with_ids(connection,
                               "DELETE FROM messages WHERE thread_id IN "
                               "(SELECT value FROM json_each(?1))",
                               ids);
      !done)
    return Unexpected(done.error());
  if (auto done = run_with_ids(
          connection, "DELETE FROM threads WHERE id IN (SELECT value FROM json_each(?1))", ids);
      !done)
    return Unexpected(done.error());
  // Read straight after the threads delete, since the count describes the latest write only. One
  // statement earlier it would have been the number of messages.
  const auto deleted = static_cast<std::uint64_t>(connection.changes());
  if (auto committed = rows::checked(transaction.commit()); !committed)
    return Unexpected(committed.error());
  return deleted;
}

}  // namespace kelvo::storage::agents
