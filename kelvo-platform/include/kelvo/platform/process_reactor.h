#pragma once
// Child processes whose output is read line by line, whose input is written
// and which are reaped by one reactor thread (epoll over the pipes and a
// pidfd per child), so no thread is parked per child however long it runs.
//
// A child is started by posix_spawn from an exact path (no PATH lookup, no
// shell): standard streams as asked, its own process group, an empty signal
// mask, every signal at its default and no descriptor of ours above 2. Kill
// and reap are serialised on the reactor thread: a group is signalled only
// while its leader is unreaped, so a signal never reaches a reused pid.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/platform/platform_error.h"

namespace kelvo::platform {

enum class StreamMode { Pipe, Null, Inherit };
enum class OutputStream { Stdout, Stderr };

struct PipedSpawnSpec {
  std::string program;            // a path, executed as it is
  std::vector<std::string> args;  // without the program itself
  StreamMode stdin_mode = StreamMode::Pipe;
  StreamMode stdout_mode = StreamMode::Pipe;
  StreamMode stderr_mode = StreamMode::Pipe;
  // Where the child starts; unset: ours. A folder it cannot enter fails the start.
  std::optional<std::string> working_directory = {};
  // The child's whole environment, "NAME=value" each, in this order; unset:
  // ours, inherited unchanged. A caller that adds a variable passes ours with it.
  std::optional<std::vector<std::string>> environment = {};
  // A longer output line comes cut in pieces of at most this many bytes, each
  // announced by ChildObserver::on_line_cut.
  std::size_t max_line_bytes = std::size_t{64} << 10;
  // The output comes as it is read (ChildObserver::on_bytes), not cut into
  // lines, for callers that keep it byte for byte.
  bool raw_output = false;
  // When the child exits, SIGKILL what is left of its group (it is still
  // unreaped then, so the group is its own): a process it left in the
  // background can neither hold its output open nor outlive it.
  bool end_group_at_exit = false;
};

struct ChildExit {
  std::optional<int> exit_code;           // a normal exit
  std::optional<int> signal;              // the signal that ended it
  bool core_dumped = false;               // that signal left a core file
  std::optional<std::string> wait_error;  // the exit could not be learnt
};

// Called on the reactor thread; keep each call short.
class ChildObserver {
 public:
  virtual ~ChildObserver() = default;
  // Lines of one stream come in order; the two streams interleave freely.
  virtual void on_line(OutputStream stream, std::string&& line) = 0;
  // Just before a piece of a line that outgrew the child's max_line_bytes.
  virtual void on_line_cut(OutputStream stream) { (void)stream; }
  // The output of a child started with raw_output, in the pieces read; each
  // stream's pieces come in order. Such a child reports no lines.
  virtual void on_bytes(OutputStream stream, std::string_view bytes) {
    (void)stream;
    (void)bytes;
  }
  // Asked after each line: true when whoever takes the lines has fallen
  // behind. The reactor then reads no more of the child's output (what it
  // has read already, at most one slice per stream, still comes) until
  // `resume` is called, once, from any thread; the child blocks on its full
  // pipe meanwhile.
  virtual bool hold_back(const std::function<void()>& resume) {
    (void)resume;
    return false;
  }
  // Once, after both output streams have ended and the child was reaped.
  virtual void on_exit(ChildExit exit) = 0;
};

// A child started but not yet handed to the reactor. Dropping it kills the
// child's group and reaps it, so a start that cannot be completed leaves nothing.
class StartedChild {
 public:
  StartedChild(StartedChild&& other) noexcept;
  StartedChild& operator=(StartedChild&&) = delete;
  StartedChild(const StartedChild&) = delete;
  ~StartedChild();

  pid_t pid() const { return pid_; }

 private:
  friend class ProcessReactor;
  StartedChild() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::size_t max_line_bytes_ = 0;
  bool raw_output_ = false;
  bool end_group_at_exit_ = false;
};

class ProcessReactor {
 public:
  using ChildId = std::uint64_t;
  // Empty on success, else the system's error text.
  using WriteDone = std::function<void(std::optional<std::string> error)>;

  ProcessReactor();
  // Kills the group of every child still watched and reaps it.
  ~ProcessReactor();
  ProcessReactor(const ProcessReactor&) = delete;
  ProcessReactor& operator=(const ProcessReactor&) = delete;

  // Starts the child; fails (InvalidInput for an argument holding NUL, else
  // OsApi with the system's text, e.g. for a missing program) before anything runs.
  static Expected<StartedChild, PlatformError> start(const PipedSpawnSpec& spec);

  // A fresh id for a child about to be watched, so that callers can file it
  // before its first line arrives.
  static ChildId reserve_id();
  // Hands the child to the reactor thread, which reads, writes and reaps it
  // from now on; `id` comes from reserve_id.
  void watch(ChildId id, StartedChild child, std::shared_ptr<ChildObserver> observer);

  // Writes all of `data` to the child's input after the writes queued before
  // it; `done` is called on the reactor thread when all is written or the
  // write failed (a closed pipe, a reaped child).
  void write_stdin(ChildId id, std::string data, WriteDone done);
  // Closes the child's input once the writes queued before have finished.
  void close_stdin(ChildId id);
  // SIGKILL to the child's whole group, unless the child has been reaped.
  void kill_group(ChildId id);

  // Children watched and not yet reported as ended.
  std::size_t watched() const;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace kelvo::platform
