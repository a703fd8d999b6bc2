/*
 * Keeps a table of spawned shell processes and a second one of their stdin handles, each under its
 * own mutex. A process enters through register_spawn, is flagged by mark_finished when it ends,
 * and leaves by removal or by pruning. A spawn id can be used again once its process has finished,
 * so the child number tells an old process from its successor. Handles are written to and closed,
 * and signals sent, after the locks are released.
 */
#include "kelvo/shell/registry.h"

#include <signal.h>

#include <algorithm>
#include <climits>

#include "kelvo/base/clock.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/platform/process_reactor.h"

namespace kelvo::shell {

namespace {
constexpr std::string_view kLogSource = "kelvo::shell";
}

ShellDescriptor ShellDescriptor::from_entry(const std::string& spawn_id, const ShellEntry& entry) {
  return {spawn_id, entry.program, entry.args, entry.pid, entry.started_at};
}

KELVO_FIELDS(ShellDescriptor, spawn_id, program, args, pid, started_at);
KELVO_FIELDS_TO_JSON(ShellDescriptor);

KELVO_FIELDS(ShellChunkPayload, spawn_id, stream, data);
KELVO_FIELDS_TO_JSON(ShellChunkPayload);

KELVO_FIELDS(ShellDonePayload, spawn_id, exit_code);
KELVO_FIELDS_TO_JSON(ShellDonePayload);

KELVO_FIELDS(ShellErrorPayload, spawn_id, message);
KELVO_FIELDS_TO_JSON(ShellErrorPayload);

ShellProcessRegistry::ShellProcessRegistry(std::shared_ptr<const Clock> clock,
                                           std::shared_ptr<platform::ProcessReactor> reactor,
                                           ShellEmit emit, ShellHoldBack hold_back)
    : clock_(std::move(clock)),
      reactor_(std::move(reactor)),
      emit_(std::move(emit)),
      hold_back_(std::move(hold_back)) {}

// A negative clock reading counts as 0; cast as it is, -1 would become 18446744073709551615.
std::uint64_t ShellProcessRegistry::now_ms() const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(clock_->wall_millis(), 0));
}

void ShellProcessRegistry::emit(std::string_view event, const kelvo::Json& payload) const {
  if (emit_) emit_(event, payload);
}

bool ShellProcessRegistry::register_spawn(const std::string& spawn_id, std::string extension_id,
                                          std::string program, std::vector<std::string> args,
                                          std::uint32_t pid, std::uint64_t child) {
  ShellEntry entry{std::move(extension_id),
                   std::move(program),
                   std::move(args),
                   pid,
                   now_ms(),
                   std::nullopt,
                   false,
                   child};
  std::lock_guard lock(entries_mutex_);
  // try_emplace gets a copy, so entry is still whole for the replacement below when the id is
  // already taken.
  auto [at, inserted] = entries_.try_emplace(spawn_id, entry);
  if (inserted) return true;
  // Refusing the id of a running process keeps the pid and child number needed to end it. Check
  // and insert share one lock, so of two concurrent spawns under one id only one gets through.
  if (!at->second.finished) return false;
  at->second = std::move(entry);
  return true;
}

void ShellProcessRegistry::mark_finished(const std::string& spawn_id,
                                         std::optional<std::int32_t> exit_code,
                                         std::uint64_t child) {
  std::lock_guard lock(entries_mutex_);
  auto found = entries_.find(spawn_id);
  // A late exit of an earlier child must not mark its successor: once child 8 has taken over the
  // id, a report for child 7 changes nothing.
  if (found == entries_.end() || found->second.child != child) return;
  found->second.finished = true;
  found->second.exit_code = exit_code;
}

std::size_t ShellProcessRegistry::prune_finished(std::uint64_t max_age_ms, std::uint64_t now_ms) {
  std::lock_guard lock(entries_mutex_);
  return std::erase_if(entries_, [&](const auto& item) {
    const auto& entry = item.second;
    // Unsigned subtraction would wrap if the wall clock was set back: with a start at 5000 and now
    // at 4000 the age is 0, not a huge number.
    const std::uint64_t age = now_ms > entry.started_at ? now_ms - entry.started_at : 0;
    return entry.finished && age >= max_age_ms;
  });
}

// Hands the entry over to the caller, who has to end the process if it still runs, as the table no
// longer knows it.
std::optional<ShellEntry> ShellProcessRegistry::remove(const std::string& spawn_id) {
  remove_stdin_sync(spawn_id);
  std::lock_guard lock(entries_mutex_);
  auto found = entries_.find(spawn_id);
  if (found == entries_.end()) return std::nullopt;
  ShellEntry entry = std::move(found->second);
  entries_.erase(found);
  return entry;
}

bool ShellProcessRegistry::contains(const std::string& spawn_id) const {
  std::lock_guard lock(entries_mutex_);
  return entries_.contains(spawn_id);
}

bool ShellProcessRegistry::has_unfinished(const std::string& spawn_id) const {
  std::lock_guard lock(entries_mutex_);
  auto found = entries_.find(spawn_id);
  return found != entries_.end() && !found->second.finished;
}

// A foreign id and an unknown one both give nullopt. The result is a copy, so it stays valid after
// the lock is gone.
std::optional<ShellEntry> ShellProcessRegistry::get(const std::string& spawn_id,
                                                    const std::string& extension_id) const {
  std::lock_guard lock(entries_mutex_);
  auto found = entries_.find(spawn_id);
  if (found == entries_.end() || found->second.extension_id != extension_id) return std::nullopt;
  return found->second;
}

std::vector<ShellDescriptor> ShellProcessRegistry::list_for_extension(
    const std::string& extension_id) const {
  std::vector<ShellDescriptor> listed;
  {
    std::lock_guard lock(entries_mutex_);
    for (const auto& [spawn_id, entry] : entries_)
      if (!entry.finished && entry.extension_id == extension_id)
        listed.push_back(ShellDescriptor::from_entry(spawn_id, entry));
  }
  // Entries started in the same millisecond keep the order of the table. The sort works on copies
  // and so needs no lock.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
  return listed;
}

bool ShellProcessRegistry::has_active_processes() const {
  std::lock_guard lock(entries_mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const auto& item) { return !item.second.finished; });
}

// Drops all entries of the extension but returns only the unfinished ones, which the caller must
// end.
std::vector<ShellEntry> ShellProcessRegistry::remove_all_for_extension(
    const std::string& extension_id) {
  std::vector<ShellEntry> running;
  std::lock_guard lock(entries_mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.extension_id != extension_id) {
      ++it;
      continue;
    }
    // The stdin lock is taken inside the entries lock here, so taking the two the other way round
    // elsewhere could deadlock.
    remove_stdin_sync(it->first);  // the stdin lock is only ever held for map work
    if (!it->second.finished) running.push_back(std::move(it->second));
    it = entries_.erase(it);
  }
  return running;
}

std::size_t ShellProcessRegistry::kill_all_for_extension(const std::string& extension_id) {
  const auto running = remove_all_for_extension(extension_id);
  for (const auto& entry : running) end_process(entry);
  return running.size();
}

void ShellProcessRegistry::end_process(const ShellEntry& entry) const {
  // With a child number the reactor ends the whole group; with 0, or without a reactor, only the
  // one pid is signalled.
  if (entry.child != 0 && reactor_)
    reactor_->kill_group(entry.child);
  else
    kill_pid(entry.pid);
}

void ShellProcessRegistry::register_stdin(const std::string& spawn_id,
                                          std::shared_ptr<StdinHandle> handle,
                                          std::uint64_t child) {
  std::shared_ptr<StdinHandle> replaced;
  {
    std::lock_guard lock(stdin_mutex_);
    auto& slot = stdin_[spawn_id];
    // The old handle is swapped out under the lock but closed after it, so a slow close does not
    // block the table.
    replaced = std::exchange(slot.handle, std::move(handle));
    slot.child = child;
  }
  if (replaced) replaced->close();
}

void ShellProcessRegistry::write_stdin(const std::string& spawn_id, std::string data,
                                       std::function<void(Expected<void, AppError>)> done) {
  std::shared_ptr<StdinHandle> handle;
  {
    std::lock_guard lock(stdin_mutex_);
    // The shared pointer keeps the handle alive if a close takes it out of the table between this
    // lookup and the write.
    if (auto found = stdin_.find(spawn_id); found != stdin_.end()) handle = found->second.handle;
  }
  if (!handle) {
    // With no handle, done runs within this call; otherwise it travels with the write.
    done(Unexpected(
        AppError::not_found("stdin for spawnId \"" + spawn_id + "\" is closed or not found")));
    return;
  }
  // The handle queues writes in order, so a write to a child that does not
  // read holds up only the writes to that child.
  handle->write(std::move(data), [done = std::move(done)](std::optional<std::string> error) {
    if (error)
      done(Unexpected(AppError::other("Failed to write to stdin: " + *error)));
    else
      done({});
  });
}

void ShellProcessRegistry::close_stdin(const std::string& spawn_id) {
  std::shared_ptr<StdinHandle> handle;
  {
    std::lock_guard lock(stdin_mutex_);
    auto found = stdin_.find(spawn_id);
    if (found == stdin_.end()) return;
    handle = std::move(found->second.handle);
    // Erased before the close, so a second call finds no slot and returns.
    stdin_.erase(found);
  }
  if (handle) handle->close();
}

// Closes only a slot that still belongs to this child, so the exit of an earlier process does not
// cut off the stdin of one that took over its id.
void ShellProcessRegistry::close_stdin_of(const std::string& spawn_id, std::uint64_t child) {
  std::shared_ptr<StdinHandle> handle;
  {
    std::lock_guard lock(stdin_mutex_);
    auto found = stdin_.find(spawn_id);
    if (found == stdin_.end() || found->second.child != child) return;
    handle = std::move(found->second.handle);
    stdin_.erase(found);
  }
  if (handle) handle->close();
}

void kill_pid(std::uint32_t pid) {
  // As a signed pid_t such a value turns negative, and kill would take it for a process group:
  // 4294967295 becomes -1, which addresses every process the host may signal.
  if (pid > static_cast<std::uint32_t>(INT_MAX)) {
    log_warn(kLogSource, "[shell] refusing to signal out-of-range pid " + std::to_string(pid));
    return;
  }
  // kill with pid 0 would signal the host's own process group, the host included.
  if (pid == 0) {
    log_warn(kLogSource, "[shell] refusing to signal non-positive pid " + std::to_string(pid));
    return;
  }
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace kelvo::shell
