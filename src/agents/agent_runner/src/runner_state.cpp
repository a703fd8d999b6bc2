/*
 * Connects a run that waits with the calls that answer or cancel it, through tables keyed by
 * window and stream id. A begin call stores a sender and returns its receiver; a report call
 * pushes into that sender, and a cancel call drops it, which ends the wait empty. Each table has
 * its own mutex, and where two are held active_runs is locked before early_cancels. Senders taken
 * out of a table are released after unlocking, because a woken waiter may call back in. A run
 * begins with begin_run and ends with finish_run, which also clears whatever is still pending
 * under its key.
 */
#include "kelvo/agent_runner/runner_state.h"

#include <map>
#include <mutex>
#include <utility>

namespace kelvo::agent_runner {

namespace {

// Orders by window first, then stream id, so two windows may use the same stream id without
// sharing an entry.
struct RunKeyLess {
  bool operator()(const RunKey& a, const RunKey& b) const {
    return std::tie(a.window, a.stream_id) < std::tie(b.window, b.stream_id);
  }
};

// A waiting hand-off: an answer must carry the same id as the entry, or it is refused and the
// entry keeps waiting.
template <class Sender>
struct Pending {
  std::string id;
  Sender sender;
};

// The mutex guards rows; a key has at most one row, so a run has at most one pending item of each
// kind.
template <class Value>
struct Table {
  std::mutex mutex;
  std::map<RunKey, Value, RunKeyLess> rows;
};

std::optional<McpPermissionChoice> choice_named(std::string_view name) {
  if (name == "allow_once") return McpPermissionChoice::AllowOnce;
  if (name == "allow_always") return McpPermissionChoice::AllowAlways;
  if (name == "never") return McpPermissionChoice::Never;
  if (name == "cancel") return McpPermissionChoice::Cancel;
  return std::nullopt;
}

// Done and Error are the chunks after which report_ai_chunk removes the stream's entry.
bool is_terminal(const ai_types::ChatStreamEventPayload& chunk) {
  return std::holds_alternative<ai_types::chat_event::Done>(chunk) ||
         std::holds_alternative<ai_types::chat_event::Error>(chunk);
}

// Removes the key's entry; its sender is released outside the lock.
template <class Value>
void drop_pending(Table<Value>& table, const RunKey& key) {
  // Declared before the lock's scope so that it is destroyed after unlocking; std::mutex is not
  // recursive, and a waiter calling back in would block on it.
  std::optional<Value> dropped;
  {
    const std::lock_guard lock(table.mutex);
    const auto found = table.rows.find(key);
    // A missing key is no error, which lets a cancel be repeated or come after the answer.
    if (found == table.rows.end()) return;
    dropped = std::move(found->second);
    table.rows.erase(found);
  }
}

// Refuses a second entry for a key and leaves the first untouched. The caller makes sender and
// receiver as a pair, so a refusal discards both.
template <class Value, class Receiver>
Expected<Receiver, AppError> begin_pending(Table<Value>& table, const RunKey& key, Value entry,
                                           Receiver receiver, std::string_view refusal) {
  const std::lock_guard lock(table.mutex);
  if (table.rows.contains(key))
    return Unexpected(
        AppError::validation("agent stream '" + key.stream_id + "' " + std::string(refusal)));
  table.rows.emplace(key, std::move(entry));
  return receiver;
}

}  // namespace

// Accepts a choice as a bare string, "never", or as an object with that single key and a null
// value, {"never": null}. Two keys, a non-null value or another spelling give the error.
Expected<McpPermissionChoice, std::string> read_mcp_permission_choice(const kelvo::Json& value) {
  std::optional<McpPermissionChoice> named;
  if (value.is_string())
    named = choice_named(value.get_ref<const std::string&>());
  else if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    named = choice_named(value.begin().key());
  if (named) return *named;
  return Unexpected(std::string(
      "unknown variant, expected one of `allow_once`, `allow_always`, `never`, `cancel`"));
}

struct AgentRunnerState::Tables {
  Clock clock;
  Table<CancelFlagSender> active_runs;
  // When each cancellation arrived for a stream that had no active run; begin_run consumes the
  // entry.
  Table<std::chrono::steady_clock::time_point> early_cancels;
  Table<Pending<MailboxSender<ai_types::ChatStreamEventPayload>>> pending_ai_streams;
  Table<Pending<MailboxSender<ToolResultOutcome>>> pending_tool_results;
  Table<Pending<MailboxSender<McpPermissionChoice>>> pending_mcp_permissions;

  // With early_cancels locked.
  void forget_stale_early_cancels(std::chrono::steady_clock::time_point now) {
    // An entry exactly kEarlyCancelLifetime old is already stale.
    std::erase_if(early_cancels.rows,
                  [&](const auto& row) { return now - row.second >= kEarlyCancelLifetime; });
  }

  // Ends whatever the run is waiting for. The three locks are taken one after another, never
  // together, so no lock order arises among these tables.
  Expected<void, AppError> cancel_pending(const RunKey& key) {
    drop_pending(pending_tool_results, key);
    drop_pending(pending_mcp_permissions, key);
    drop_pending(pending_ai_streams, key);
    return {};
  }
};

// An empty clock falls back to the steady clock; the time is used just for ageing early
// cancellations.
AgentRunnerState::AgentRunnerState(Clock clock) : tables_(std::make_unique<Tables>()) {
  tables_->clock = clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); };
}

AgentRunnerState::~AgentRunnerState() = default;

// Empties all the tables. The swapped-out rows live in locals until the function returns, so their
// senders go when no lock is held.
void AgentRunnerState::close() {
  // Released outside the locks: a woken waiter may call back in.
  const auto take = [](auto& table) {
    const std::lock_guard lock(table.mutex);
    return std::exchange(table.rows, {});
  };
  const auto runs = take(tables_->active_runs);
  const auto streams = take(tables_->pending_ai_streams);
  const auto tool_results = take(tables_->pending_tool_results);
  const auto permissions = take(tables_->pending_mcp_permissions);
  // These rows hold only time points and wake nobody, so they can be discarded at once.
  take(tables_->early_cancels);
}

// Registers the run and returns its cancel flag; a key that is already active is refused.
// active_runs stays locked to the end, so a concurrent cancel_run either records its early
// cancellation before this looks for one or finds the run registered.
Expected<CancelFlagReceiver, AppError> AgentRunnerState::begin_run(const RunKey& key) {
  auto [sender, receiver] = make_cancel_flag();
  const std::lock_guard runs(tables_->active_runs.mutex);
  if (tables_->active_runs.rows.contains(key))
    return Unexpected(
        AppError::validation("agent stream '" + key.stream_id + "' is already active"));
  const std::lock_guard early(tables_->early_cancels.mutex);
  tables_->forget_stale_early_cancels(tables_->clock());
  // If cancel_run came first, erase returns 1 and the flag is set before the caller gets the
  // receiver, so the run starts out cancelled. Stale entries were removed just above and no longer
  // count.
  if (tables_->early_cancels.rows.erase(key) != 0) sender.set();
  tables_->active_runs.rows.emplace(key, std::move(sender));
  // A structured binding is not moved implicitly on return, hence the explicit move.
  return std::move(receiver);
}

// Can be called for a key that is not active. The run leaves active_runs before the early
// cancellation is erased: a cancel_run that falls between the two steps records one, and the
// second step removes it, so it does not hit the next run with this key.
Expected<void, AppError> AgentRunnerState::finish_run(const RunKey& key) {
  std::optional<CancelFlagSender> released;
  {
    const std::lock_guard runs(tables_->active_runs.mutex);
    if (const auto found = tables_->active_runs.rows.find(key);
        found != tables_->active_runs.rows.end()) {
      released = std::move(found->second);
      tables_->active_runs.rows.erase(found);
    }
  }
  // Released here, before the next lock is taken, rather than at the end of the function.
  released.reset();
  {
    const std::lock_guard early(tables_->early_cancels.mutex);
    tables_->early_cancels.rows.erase(key);
  }
  return tables_->cancel_pending(key);
}

// Sets the flag of an active run, or remembers the cancellation for a run that has yet to begin.
// In both cases pending hand-offs are dropped, so a run waiting on one wakes up.
Expected<void, AppError> AgentRunnerState::cancel_run(const RunKey& key) {
  std::optional<CancelFlagSender> flag;
  {
    // Recording an early cancellation under active_runs closes the window in
    // which a begin_run of the same stream could miss it.
    const std::lock_guard runs(tables_->active_runs.mutex);
    if (const auto found = tables_->active_runs.rows.find(key);
        found != tables_->active_runs.rows.end()) {
      // Copied, not moved: the row stays until finish_run, so the key remains taken while the
      // cancelled run winds down.
      flag = found->second;
    } else {
      const std::lock_guard early(tables_->early_cancels.mutex);
      const auto now = tables_->clock();
      tables_->forget_stale_early_cancels(now);
      auto& rows = tables_->early_cancels.rows;
      // Room is made only for a new key. With kMaxEarlyCancels rows present, a new key evicts the
      // one with the earliest time, while repeating a known key just renews its time.
      if (!rows.contains(key) && rows.size() >= kMaxEarlyCancels) {
        auto oldest = rows.begin();
        for (auto at = rows.begin(); at != rows.end(); ++at)
          if (at->second < oldest->second) oldest = at;
        rows.erase(oldest);
      }
      rows.insert_or_assign(key, now);
    }
  }
  // Set after unlocking, since a waiter woken by the flag may go straight to finish_run, which
  // locks active_runs.
  if (flag) flag->set();
  flag.reset();
  return tables_->cancel_pending(key);
}

// Removes stale entries before counting, so it changes the table although it is const.
std::size_t AgentRunnerState::early_cancel_count() const {
  const std::lock_guard early(tables_->early_cancels.mutex);
  tables_->forget_stale_early_cancels(tables_->clock());
  return tables_->early_cancels.rows.size();
}

// The entry is stored before the receiver is returned, so a chunk reported from then on finds it.
Expected<ChunkReceiver, AppError> AgentRunnerState::begin_ai_stream(const RunKey& key,
                                                                    std::string request_id) {
  auto [sender, receiver] = make_mailbox<ai_types::ChatStreamEventPayload>();
  return begin_pending(tables_->pending_ai_streams, key,
                       Pending<MailboxSender<ai_types::ChatStreamEventPayload>>{
                           std::move(request_id), std::move(sender)},
                       std::move(receiver), "already has a pending AI stream");
}

// Unlike the two reports below, it leaves the entry in place for further chunks until a terminal
// one. Pushing under the lock means a concurrent cancel or new stream cannot replace the entry
// between the id check and the push.
Expected<void, AppError> AgentRunnerState::report_ai_chunk(const RunKey& key,
                                                           std::string_view request_id,
                                                           ai_types::ChatStreamEventPayload chunk) {
  std::optional<Pending<MailboxSender<ai_types::ChatStreamEventPayload>>> finished;
  {
    auto& table = tables_->pending_ai_streams;
    const std::lock_guard lock(table.mutex);
    const auto found = table.rows.find(key);
    if (found == table.rows.end())
      return Unexpected(
          AppError::not_found("agent stream '" + key.stream_id + "' has no pending AI stream"));
    if (found->second.id != request_id)
      return Unexpected(AppError::validation("AI stream request id '" + std::string(request_id) +
                                             "' does not match pending stream '" +
                                             found->second.id + "'"));
    // Must be read before the push, which moves the chunk away.
    const bool terminal = is_terminal(chunk);
    // A push that finds the run gone is no error: the chunk is dropped.
    (void)found->second.sender.push(std::move(chunk));
    if (terminal) {
      // Removing the entry frees the key for another begin_ai_stream; a chunk that comes after
      // Done or Error gets not_found.
      finished = std::move(found->second);
      table.rows.erase(found);
    }
  }
  return {};
}

Expected<void, AppError> AgentRunnerState::cancel_ai_stream(const RunKey& key) {
  drop_pending(tables_->pending_ai_streams, key);
  return {};
}

Expected<ToolResultReceiver, AppError> AgentRunnerState::begin_tool_call(const RunKey& key,
                                                                         std::string tool_call_id) {
  auto [sender, receiver] = make_mailbox<ToolResultOutcome>();
  return begin_pending(
      tables_->pending_tool_results, key,
      Pending<MailboxSender<ToolResultOutcome>>{std::move(tool_call_id), std::move(sender)},
      std::move(receiver), "already has a pending tool call");
}

// Takes one answer: the entry is removed before the push, so a second report of the same call gets
// not_found. A wrong id is refused without removing it.
Expected<void, AppError> AgentRunnerState::report_tool_result(const RunKey& key,
                                                              std::string_view tool_call_id,
                                                              kelvo::Json result,
                                                              std::optional<std::string> error) {
  std::optional<Pending<MailboxSender<ToolResultOutcome>>> entry;
  {
    auto& table = tables_->pending_tool_results;
    const std::lock_guard lock(table.mutex);
    const auto found = table.rows.find(key);
    if (found == table.rows.end())
      return Unexpected(
          AppError::not_found("agent stream '" + key.stream_id + "' has no pending tool call"));
    if (found->second.id != tool_call_id)
      return Unexpected(AppError::validation("tool result id '" + std::string(tool_call_id) +
                                             "' does not match pending call '" + found->second.id +
                                             "'"));
    entry = std::move(found->second);
    table.rows.erase(found);
  }
  ToolResultOutcome outcome;
  // An error takes precedence, and the result passed with it is ignored.
  if (error) {
    outcome.error = std::move(error);
  } else {
    outcome.value = std::move(result);
  }
  // A push that yields something means the receiver is gone. The caller is told, whereas
  // report_ai_chunk ignores it.
  if (entry->sender.push(std::move(outcome)))
    return Unexpected(AppError::other("agent runner stopped before tool result arrived"));
  return {};
}

Expected<void, AppError> AgentRunnerState::cancel_tool_call(const RunKey& key) {
  drop_pending(tables_->pending_tool_results, key);
  return {};
}

Expected<PermissionReceiver, AppError> AgentRunnerState::begin_mcp_permission(
    const RunKey& key, std::string tool_call_id) {
  auto [sender, receiver] = make_mailbox<McpPermissionChoice>();
  return begin_pending(
      tables_->pending_mcp_permissions, key,
      Pending<MailboxSender<McpPermissionChoice>>{std::move(tool_call_id), std::move(sender)},
      std::move(receiver), "already has a pending MCP permission request");
}

// Follows the same steps as report_tool_result: match the id, remove the entry under the lock,
// push after unlocking.
Expected<void, AppError> AgentRunnerState::report_mcp_permission(const RunKey& key,
                                                                 std::string_view tool_call_id,
                                                                 McpPermissionChoice decision) {
  std::optional<Pending<MailboxSender<McpPermissionChoice>>> entry;
  {
    auto& table = tables_->pending_mcp_permissions;
    const std::lock_guard lock(table.mutex);
    const auto found = table.rows.find(key);
    if (found == table.rows.end())
      return Unexpected(AppError::not_found("agent stream '" + key.stream_id +
                                            "' has no pending MCP permission request"));
    if (found->second.id != tool_call_id)
      return Unexpected(
          AppError::validation("MCP permission result id '" + std::string(tool_call_id) +
                               "' does not match pending call '" + found->second.id + "'"));
    entry = std::move(found->second);
    table.rows.erase(found);
  }
  if (entry->sender.push(decision))
    return Unexpected(AppError::other("agent runner stopped before MCP permission arrived"));
  return {};
}

Expected<void, AppError> AgentRunnerState::cancel_mcp_permission(const RunKey& key) {
  drop_pending(tables_->pending_mcp_permissions, key);
  return {};
}

}  // namespace kelvo::agent_runner
