#pragma once
// The one place that remembers the programs extensions started: an entry per
// spawn id and, beside it, the open standard inputs. Each map has its own
// lock, held only for its own map work; no operation waits while holding one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo {
class Clock;
}
namespace kelvo::platform {
class ProcessReactor;
}

namespace kelvo::shell {

inline constexpr std::string_view kChunkEvent = "kelvo:shell:chunk";
inline constexpr std::string_view kDoneEvent = "kelvo:shell:done";
inline constexpr std::string_view kErrorEvent = "kelvo:shell:error";

struct ShellEntry {
  std::string extension_id;
  std::string program;
  std::vector<std::string> args;
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;  // wall-clock ms since the epoch
  std::optional<std::int32_t> exit_code;
  bool finished = false;
  // The reactor's id of the child (0: none), so that a kill reaches its
  // whole group and only until the child is reaped.
  std::uint64_t child = 0;
};

struct ShellDescriptor {
  std::string spawn_id;
  std::string program;
  std::vector<std::string> args;
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;

  static ShellDescriptor from_entry(const std::string& spawn_id, const ShellEntry& entry);
};
void to_json(kelvo::Json& out, const ShellDescriptor& descriptor);

struct ShellChunkPayload {
  std::string spawn_id;
  std::string stream;  // "stdout" or "stderr"
  std::string data;
};
struct ShellDonePayload {
  std::string spawn_id;
  std::optional<std::int32_t> exit_code;
};
struct ShellErrorPayload {
  std::string spawn_id;
  std::string message;
};
void to_json(kelvo::Json& out, const ShellChunkPayload& payload);
void to_json(kelvo::Json& out, const ShellDonePayload& payload);
void to_json(kelvo::Json& out, const ShellErrorPayload& payload);

// The write end of one child's standard input.
class StdinHandle {
 public:
  using Done = std::function<void(std::optional<std::string> error)>;
  virtual ~StdinHandle() = default;
  // Writes all of `data` after earlier writes; `done` may run on another thread.
  virtual void write(std::string data, Done done) = 0;
  virtual void close() = 0;
};

// Where the shell events go: every window of the front end.
using ShellEmit = std::function<void(std::string_view event, const kelvo::Json& payload)>;
// Asked after each chunk: false while the events' consumers keep up; true
// when one has fallen behind, and then `resume` is called (on any thread)
// once they have caught up. Reading of the child's output waits meanwhile.
using ShellHoldBack = std::function<bool(const std::function<void()>& resume)>;

class ShellProcessRegistry : public std::enable_shared_from_this<ShellProcessRegistry> {
 public:
  // Without a reactor nothing can be spawned (registry-only use); without
  // `emit` events go nowhere; without `hold_back` output is read as fast as
  // it comes.
  explicit ShellProcessRegistry(std::shared_ptr<const Clock> clock,
                                std::shared_ptr<platform::ProcessReactor> reactor = {},
                                ShellEmit emit = {}, ShellHoldBack hold_back = {});

  // Inserts a fresh entry, replacing a finished one under the id; false (and
  // nothing changed) while an unfinished entry holds the id.
  bool register_spawn(const std::string& spawn_id, std::string extension_id, std::string program,
                      std::vector<std::string> args, std::uint32_t pid, std::uint64_t child = 0);
  // Only the entry of that child: a later spawn under the same id is untouched.
  void mark_finished(const std::string& spawn_id, std::optional<std::int32_t> exit_code,
                     std::uint64_t child = 0);
  std::size_t prune_finished(std::uint64_t max_age_ms, std::uint64_t now_ms);
  std::optional<ShellEntry> remove(const std::string& spawn_id);
  bool contains(const std::string& spawn_id) const;
  bool has_unfinished(const std::string& spawn_id) const;
  std::optional<ShellEntry> get(const std::string& spawn_id, const std::string& extension_id) const;
  // Unfinished entries of the extension, oldest first.
  std::vector<ShellDescriptor> list_for_extension(const std::string& extension_id) const;
  bool has_active_processes() const;
  // Removes every entry of the extension; answers the unfinished ones.
  std::vector<ShellEntry> remove_all_for_extension(const std::string& extension_id);
  // remove_all_for_extension, then ends each removed process; answers how many.
  std::size_t kill_all_for_extension(const std::string& extension_id);

  void register_stdin(const std::string& spawn_id, std::shared_ptr<StdinHandle> handle,
                      std::uint64_t child = 0);
  // `done` gets NotFound without a handle, Other when the write fails.
  void write_stdin(const std::string& spawn_id, std::string data,
                   std::function<void(Expected<void, AppError>)> done);
  void close_stdin(const std::string& spawn_id);
  // Closes the handle only while it is that child's.
  void close_stdin_of(const std::string& spawn_id, std::uint64_t child);
  void remove_stdin_sync(const std::string& spawn_id) { close_stdin(spawn_id); }

  // SIGKILL to the group of a child the reactor still holds, else to the
  // entry's pid within kill_pid's bounds.
  void end_process(const ShellEntry& entry) const;

  const std::shared_ptr<platform::ProcessReactor>& reactor() const { return reactor_; }
  void emit(std::string_view event, const kelvo::Json& payload) const;
  bool hold_back(const std::function<void()>& resume) const {
    return hold_back_ && hold_back_(resume);
  }
  std::uint64_t now_ms() const;
  const Clock& clock() const { return *clock_; }

 private:
  struct Stdin {
    std::shared_ptr<StdinHandle> handle;
    std::uint64_t child = 0;
  };

  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<platform::ProcessReactor> reactor_;
  ShellEmit emit_;
  ShellHoldBack hold_back_;
  mutable std::mutex entries_mutex_;
  std::unordered_map<std::string, ShellEntry> entries_;
  mutable std::mutex stdin_mutex_;
  std::unordered_map<std::string, Stdin> stdin_;
};

// SIGKILL to one pid; pid 0 and pids beyond the signed 32-bit range are only
// logged as refused.
void kill_pid(std::uint32_t pid);

}  // namespace kelvo::shell
