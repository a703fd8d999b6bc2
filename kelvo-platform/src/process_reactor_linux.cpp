/*
 * Starts child processes as leaders of their own process groups and serves their pipes and exits
 * from one epoll thread. start() makes the pipes and spawns; watch() then takes over the
 * descriptors and posts the child to the loop. Public calls from other threads become commands
 * queued under a mutex, with an eventfd to wake the thread, so child state needs no lock of its
 * own. A child is finished when its output pipes have ended and its exit is known, in either
 * order; then it is reaped, its pending writes fail, and on_exit is called last.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "kelvo/platform/line_reader.h"
#include "kelvo/platform/process_reactor.h"

extern char** environ;

namespace kelvo::platform {

namespace {

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares these without C linkage.
int pidfd_open(pid_t pid, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
int pidfd_send_signal(int pidfd, int signal, siginfo_t* info, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, info, flags));
}

// The most bytes read from one pipe, or written to one, per wake, so that a
// chatty child cannot starve the others.
constexpr std::size_t kSliceBytes = std::size_t{64} << 10;

enum Kind : std::uint64_t { Stdout = 0, Stderr = 1, Stdin = 2, Pidfd = 3 };
constexpr std::uint64_t kWakeKey = 0;  // child ids start at 1

// Packs the child and the descriptor's kind into epoll's 64-bit user data, and run() takes them
// apart again. Child 5's Stdin gives 5 * 4 + 2 = 22; 22 / 4 is 5 and 22 % 4 is 2. As ids start at
// 1, the smallest key is 4 and cannot collide with kWakeKey. Kind must stay below 4.
std::uint64_t key_of(ProcessReactor::ChildId id, Kind kind) { return id * 4 + kind; }

std::string system_text(int error) { return std::system_category().message(error); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The child's end and our end of one standard stream.
struct StreamEnds {
  int child = -1;
  int ours = -1;
};

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Kills the group of an unreaped leader (the leader holds the group's id, so
// it names no one else) and reaps the leader.
void kill_and_reap(pid_t pid, int pidfd) {
  ::kill(-pid, SIGKILL);
  // The group signal misses a leader that has moved to another group; the pidfd still names it, so
  // the wait below does end.
  pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {
  }
}

}  // namespace

StartedChild::StartedChild(StartedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      max_line_bytes_(other.max_line_bytes_),
      raw_output_(other.raw_output_),
      end_group_at_exit_(other.end_group_at_exit_) {}

// A child that was started but not handed to watch() is killed here and waited for. Moving from
// the object, or watching it, leaves -1 in the descriptors, so nothing is killed or closed twice.
StartedChild::~StartedChild() {
  if (pidfd_ >= 0) kill_and_reap(pid_, pidfd_);
  close_fd(pidfd_);
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

Expected<StartedChild, PlatformError> ProcessReactor::start(const PipedSpawnSpec& spec) {
  // The strings go to the spawn call as C strings, which end at their first NUL: "ab\0cd" would
  // reach the child as "ab".
  if (has_nul(spec.program) || std::any_of(spec.args.begin(), spec.args.end(), has_nul) ||
      (spec.working_directory && has_nul(*spec.working_directory)) ||
      (spec.environment &&
       std::any_of(spec.environment->begin(), spec.environment->end(), has_nul)))
    return Unexpected(PlatformError::invalid_input("an argument holds a NUL byte"));
  if (spec.max_line_bytes == 0)
    return Unexpected(PlatformError::invalid_input("the line cap must be at least one byte"));

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  StreamEnds ends[3];
  const StreamMode modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
  int setup_error = 0;
  // The child carries out file actions in the order they were added, so the streams must be put in
  // place before closefrom sweeps away everything from 3 up. The loop stops at the first failure,
  // and ends[] then holds just the pipes made so far.
  for (int stream = 0; stream < 3 && setup_error == 0; ++stream) {
    if (modes[stream] == StreamMode::Pipe) {
      int fds[2];
      // Close-on-exec keeps these descriptors out of children that other threads may start at the
      // same time. The copy that dup2 makes in this child does not carry the flag and so survives
      // exec.
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        setup_error = errno;
        break;
      }
      // Input: the child reads fds[0]; output: the child writes fds[1].
      ends[stream] = stream == 0 ? StreamEnds{fds[0], fds[1]} : StreamEnds{fds[1], fds[0]};
      ::posix_spawn_file_actions_adddup2(&actions, ends[stream].child, stream);
    } else if (modes[stream] == StreamMode::Null) {
      ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                         stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Not only what is close-on-exec: nothing of ours (database, sockets, key
  // files) may reach the child.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The directory changes before exec, so a relative program path is looked up from the new
  // directory.
  if (spec.working_directory)
    ::posix_spawn_file_actions_addchdir_np(&actions, spec.working_directory->c_str());

  sigset_t empty, all;
  ::sigemptyset(&empty);
  ::sigfillset(&all);
  // sigfillset leaves out glibc's two internal signals (32 and 33), which its
  // spawn would then set to ignored in the child, and exec keeps that.
  all.__val[0] |= (1UL << (32 - 1)) | (1UL << (33 - 1));
  ::posix_spawnattr_setflags(
      &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setsigmask(&attributes, &empty);
  ::posix_spawnattr_setsigdefault(&attributes, &all);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Without an environment the child inherits ours. One that is given but empty yields just the
  // null terminator, so the child starts with no variables at all.
  if (spec.environment) {
    for (const auto& entry : *spec.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  if (setup_error == 0)
    setup_error = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(),
                                spec.environment ? envp.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // Our copies of the child's ends must go, whether or not the spawn worked. While we still held
  // the write end of its stdout, reading would never reach end of file.
  for (auto& end : ends) close_fd(end.child);

  // The object takes our pipe ends before the error check, so its destructor closes them on each
  // failing return below. Its pidfd is still -1 then, so it does not try to kill anything.
  StartedChild child;
  child.stdin_fd_ = ends[0].ours;
  child.stdout_fd_ = ends[1].ours;
  child.stderr_fd_ = ends[2].ours;
  child.max_line_bytes_ = spec.max_line_bytes;
  child.raw_output_ = spec.raw_output;
  child.end_group_at_exit_ = spec.end_group_at_exit;
  if (setup_error != 0) return Unexpected(PlatformError::os_api(system_text(setup_error)));
  child.pid_ = pid;
  child.pidfd_ = pidfd_open(pid, 0);
  if (child.pidfd_ < 0) {
    // Saved first, because kill and waitpid may overwrite errno. The child is killed and reaped by
    // pid here, since the destructor skips that step when there is no pidfd.
    const int error = errno;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Unexpected(PlatformError::os_api(system_text(error)));
  }
  // The two ends of a pipe have separate status flags, so the child still sees ordinary blocking
  // streams.
  set_nonblocking(child.stdin_fd_);
  set_nonblocking(child.stdout_fd_);
  set_nonblocking(child.stderr_fd_);
  return child;
}

namespace {

// One write_stdin call. `written` counts the bytes the pipe has taken so far, and `done` gets
// nullopt on success or the error's text.
struct PendingWrite {
  std::string data;
  std::size_t written = 0;
  ProcessReactor::WriteDone done;
};

// One watched child, touched only on the reactor thread.
struct Child {
  ProcessReactor::ChildId id = 0;
  pid_t pid = -1;
  int pidfd = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  LineReader stdout_lines;  // set to the child's cap by watch
  LineReader stderr_lines;
  bool raw_output = false;  // on_bytes instead of lines
  bool end_group_at_exit = false;
  std::deque<PendingWrite> writes;
  bool close_after_writes = false;
  bool stdin_polled = false;      // EPOLLOUT registered
  bool output_held = false;       // the observer fell behind: the output pipes are not watched
  std::optional<ChildExit> exit;  // known, leader not reaped yet
  std::shared_ptr<ChildObserver> observer;
  std::function<void()> resume;  // handed to the observer when it holds the output back
};

}  // namespace

struct ProcessReactor::Loop {
  // What a resumption handed to an observer reaches: it may be called after
  // the loop has gone, and then does nothing.
  struct Mailbox {
    std::mutex mutex;
    Loop* loop = nullptr;
  };

  Loop()
      : epoll_fd(::epoll_create1(EPOLL_CLOEXEC)),
        wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (epoll_fd < 0 || wake_fd < 0)
      throw std::system_error(errno, std::system_category(), "process reactor");
    mailbox->loop = this;
    add(wake_fd, EPOLLIN, kWakeKey);
    // Started in the body, not in the initialiser list: run() uses members declared after
    // `thread`, and these are not constructed until the list is done.
    thread = std::thread([this] { run(); });
  }

  ~Loop() {
    {
      // Taking the lock waits out a resumption that is just posting to this loop; later ones find
      // null and do nothing.
      std::lock_guard lock(mailbox->mutex);
      mailbox->loop = nullptr;
    }
    // Sent as a command so that `stopping` is touched on the reactor thread alone, and so that a
    // sleeping epoll_wait wakes up.
    post([this] { stopping = true; });
    thread.join();
    // The thread has been joined, so its state may be used from here. Children still watched are
    // killed and reaped without an on_exit call.
    for (auto& [id, child] : children) {
      kill_and_reap(child->pid, child->pidfd);
      close_child_fds(*child);
    }
    ::close(wake_fd);
    ::close(epoll_fd);
  }

  // May be called from any thread, the reactor's included. The command is queued before the
  // eventfd is written, so the wake finds it; several posts may merge into one wake.
  void post(std::function<void()> command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void add(int fd, std::uint32_t events, std::uint64_t key) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
  }
  void remove(int fd) { ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr); }

  void run() {
    epoll_event events[64];
    while (!stopping) {
      const int count = ::epoll_wait(epoll_fd, events, 64, -1);
      for (int i = 0; i < count && !stopping; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
          run_commands();
          continue;
        }
        auto found = children.find(key / 4);
        // An earlier event of the same batch may have finished this child. Ids are not handed out
        // twice, so a stale key finds nothing rather than another child.
        if (found == children.end()) continue;
        auto child = found->second;  // may leave the map below
        switch (key % 4) {
          case Stdout:
            read_output(*child, OutputStream::Stdout);
            break;
          case Stderr:
            read_output(*child, OutputStream::Stderr);
            break;
          case Stdin:
            pump_writes(*child);
            break;
          case Pidfd:
            note_exit(*child);
            break;
        }
      }
    }
  }

  void run_commands() {
    // The counter is reset before the queue is taken. The other way round, a command posted
    // between the two steps would lose its wake and lie there until the next post.
    std::uint64_t ignored;
    (void)!::read(wake_fd, &ignored, sizeof ignored);
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(commands);
    }
    // Run without the mutex, so a command or a callback it makes can post again; what it posts
    // goes into the next batch.
    for (auto& command : batch) command();
  }

  // stdin is not registered here: an empty pipe is writable all the time and would keep waking the
  // loop. pump_writes registers it when there is data left over.
  void begin_watch(std::shared_ptr<Child> child) {
    if (child->stdout_fd >= 0) add(child->stdout_fd, EPOLLIN, key_of(child->id, Stdout));
    if (child->stderr_fd >= 0) add(child->stderr_fd, EPOLLIN, key_of(child->id, Stderr));
    add(child->pidfd, EPOLLIN, key_of(child->id, Pidfd));
    children.emplace(child->id, std::move(child));
  }

  void read_output(Child& child, OutputStream stream) {
    if (child.output_held) return;  // held back by an earlier event of the same wake
    int& fd = stream == OutputStream::Stdout ? child.stdout_fd : child.stderr_fd;
    LineReader& lines = stream == OutputStream::Stdout ? child.stdout_lines : child.stderr_lines;
    // The observer is asked after each line whether it wants a pause. A hold stops further reads,
    // but lines from the chunk already read may still follow.
    const auto emit = [&](std::string&& line) {
      child.observer->on_line(stream, std::move(line));
      if (!child.output_held && child.observer->hold_back(child.resume)) hold_output(child);
    };
    const auto note_cut = [&] { child.observer->on_line_cut(stream); };
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0 && child.raw_output) {
      child.observer->on_bytes(stream,
                               std::string_view(buffer.data(), static_cast<std::size_t>(count)));
      return;
    }
    if (count > 0) {
      lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)), emit, note_cut);
      return;
    }
    // Nothing is lost by returning: epoll is level-triggered here and reports the pipe again while
    // it has data.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // End of file, or a read error treated the same way. `emit` may put the child on hold and so
    // unregister `fd` already; the removal below then fails without effect.
    if (!child.raw_output) lines.finish(emit);
    remove(fd);
    close_fd(fd);
    finish_if_done(child);
  }

  // Unwatched rather than masked: a pipe whose writer has gone would report
  // its hang-up over and over.
  void hold_output(Child& child) {
    child.output_held = true;
    for (int fd : {child.stdout_fd, child.stderr_fd})
      if (fd >= 0) remove(fd);
  }

  void resume_output(ChildId id) {
    Child* child = find(id);
    // A late or repeated call changes nothing. Once registered again, a pipe that filled or ended
    // during the hold is reported at once.
    if (child == nullptr || !child->output_held) return;
    child->output_held = false;
    if (child->stdout_fd >= 0) add(child->stdout_fd, EPOLLIN, key_of(id, Stdout));
    if (child->stderr_fd >= 0) add(child->stderr_fd, EPOLLIN, key_of(id, Stderr));
  }

  std::function<void()> resumption(ChildId id) const {
    return [mailbox = mailbox, id] {
      std::lock_guard lock(mailbox->mutex);
      // Posted, not run directly: a resumption called even before hold_back has returned is
      // handled after hold_output has set the flag, so it cannot be missed. The mailbox stays
      // locked meanwhile, which keeps the loop alive through the post.
      if (Loop* loop = mailbox->loop) loop->post([loop, id] { loop->resume_output(id); });
    };
  }

  void note_exit(Child& child) {
    siginfo_t info{};
    ChildExit exit;
    // WNOWAIT: the leader stays unreaped (and its group id taken) until its
    // pipes have ended, so a kill in between still names only its group.
    if (::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
      exit.wait_error = system_text(errno);
    } else if (info.si_pid == 0) {
      return;
    } else if (info.si_code == CLD_EXITED) {
      exit.exit_code = info.si_status;
    } else {
      exit.signal = info.si_status;
      exit.core_dumped = info.si_code == CLD_DUMPED;
    }
    // The pidfd of an exited process stays readable, so leaving it registered would wake the loop
    // without end.
    remove(child.pidfd);
    child.exit = exit;
    // Survivors in the group may hold the output pipes open, which would put off end of file and
    // so on_exit. If the wait failed, the pid may no longer be ours, so no signal is sent.
    if (child.end_group_at_exit && !exit.wait_error) ::kill(-child.pid, SIGKILL);
    finish_if_done(child);
  }

  // Called both when an output pipe ends and when the exit is noted; whichever comes last gets
  // past the first check. A stream that was not piped has -1 from the start and counts as ended.
  void finish_if_done(Child& child) {
    if (child.stdout_fd >= 0 || child.stderr_fd >= 0 || !child.exit) return;
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED) < 0 &&
           errno == EINTR) {
    }
    fail_writes(child, system_text(EPIPE));
    close_child_fds(child);
    // What the callback needs is moved out first. The child leaves the map and the count before
    // on_exit runs, so an observer that asks watched() no longer finds it included.
    auto observer = std::move(child.observer);
    auto exit = *child.exit;
    const ChildId id = child.id;
    children.erase(id);  // the caller's reference keeps `child` alive
    watched.fetch_sub(1);
    observer->on_exit(std::move(exit));
  }

  void fail_writes(Child& child, const std::string& error) {
    auto writes = std::move(child.writes);
    child.writes.clear();
    for (auto& write : writes) write.done(error);
  }

  void close_stdin_now(Child& child) {
    if (child.stdin_polled) remove(child.stdin_fd);
    child.stdin_polled = false;
    close_fd(child.stdin_fd);
  }

  void close_child_fds(Child& child) {
    close_stdin_now(child);
    for (int* fd : {&child.stdout_fd, &child.stderr_fd, &child.pidfd}) {
      if (*fd >= 0) remove(*fd);
      close_fd(*fd);
    }
  }

  // Writes until the queue is empty, the pipe is full or the budget is spent. With 100 KiB queued
  // and a pipe that takes it all, 65536 bytes go now and 36864 on the next wake.
  void pump_writes(Child& child) {
    std::size_t budget = kSliceBytes;
    while (!child.writes.empty()) {
      auto& front = child.writes.front();
      if (front.written < front.data.size()) {
        if (budget == 0) {  // more on the next wake, which the writable pipe brings at once
          if (!child.stdin_polled) add(child.stdin_fd, EPOLLOUT, key_of(child.id, Stdin));
          child.stdin_polled = true;
          return;
        }
        const std::size_t size = std::min(front.data.size() - front.written, budget);
        const ssize_t count = ::write(child.stdin_fd, front.data.data() + front.written, size);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) {
          if (!child.stdin_polled) add(child.stdin_fd, EPOLLOUT, key_of(child.id, Stdin));
          child.stdin_polled = true;
          return;
        }
        // The error ends this write alone; the loop goes on with the next, which gets its own
        // result.
        if (count < 0) {
          auto done = std::move(front.done);
          child.writes.pop_front();
          done(system_text(errno));
          continue;
        }
        front.written += static_cast<std::size_t>(count);
        budget -= static_cast<std::size_t>(count);
        continue;
      }
      // An empty write comes straight here and succeeds, but still waits its turn behind earlier
      // ones.
      auto done = std::move(front.done);
      child.writes.pop_front();
      done(std::nullopt);
    }
    // With nothing left to write, the pipe must be unregistered, or its being writable would wake
    // the loop constantly.
    if (child.stdin_polled) remove(child.stdin_fd);
    child.stdin_polled = false;
    if (child.close_after_writes) close_fd(child.stdin_fd);
  }

  Child* find(ChildId id) {
    auto found = children.find(id);
    return found == children.end() ? nullptr : found->second.get();
  }

  int epoll_fd;
  int wake_fd;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::function<void()>> commands;
  std::atomic<std::size_t> watched{0};
  // Reactor thread only.
  bool stopping = false;
  std::unordered_map<ChildId, std::shared_ptr<Child>> children;
  // Shared by all children, so a chunk must be used up before the next read. The view given to
  // on_bytes is valid during that call only.
  std::vector<char> buffer = std::vector<char>(kSliceBytes);
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
};

ProcessReactor::ProcessReactor() : loop_(std::make_unique<Loop>()) {}
ProcessReactor::~ProcessReactor() {
  // The last owner may let go from an observer call, on the reactor thread,
  // which cannot join itself: another thread ends the loop then.
  if (loop_ && std::this_thread::get_id() == loop_->thread.get_id())
    std::thread([loop = std::move(loop_)]() mutable { loop.reset(); }).detach();
}

// The counter is shared by every reactor in the process. A caller has the id before watch(), and
// so before the first callback.
ProcessReactor::ChildId ProcessReactor::reserve_id() {
  static std::atomic<ChildId> next{1};
  return next.fetch_add(1);
}

void ProcessReactor::watch(ChildId id, StartedChild started,
                           std::shared_ptr<ChildObserver> observer) {
  auto child = std::make_shared<Child>();
  child->id = id;
  child->pid = std::exchange(started.pid_, -1);
  child->pidfd = std::exchange(started.pidfd_, -1);
  child->stdin_fd = std::exchange(started.stdin_fd_, -1);
  child->stdout_fd = std::exchange(started.stdout_fd_, -1);
  child->stderr_fd = std::exchange(started.stderr_fd_, -1);
  child->stdout_lines = LineReader(started.max_line_bytes_);
  child->stderr_lines = LineReader(started.max_line_bytes_);
  child->raw_output = started.raw_output_;
  child->end_group_at_exit = started.end_group_at_exit_;
  child->observer = std::move(observer);
  child->resume = loop_->resumption(id);
  // Counted here rather than in begin_watch, so watched() includes the child as soon as watch
  // returns.
  loop_->watched.fetch_add(1);
  loop_->post([loop = loop_.get(), child = std::move(child)]() mutable {
    loop->begin_watch(std::move(child));
  });
}

void ProcessReactor::write_stdin(ChildId id, std::string data, WriteDone done) {
  loop_->post([loop = loop_.get(), id, data = std::move(data), done = std::move(done)]() mutable {
    Child* child = loop->find(id);
    if (child == nullptr || child->stdin_fd < 0 || child->close_after_writes) {
      done(system_text(EPIPE));
      return;
    }
    child->writes.push_back({std::move(data), 0, std::move(done)});
    // A longer queue means an earlier write is already waiting for the pipe, and its wake will
    // reach this one too.
    if (child->writes.size() == 1) loop->pump_writes(*child);
  });
}

void ProcessReactor::close_stdin(ChildId id) {
  loop_->post([loop = loop_.get(), id] {
    Child* child = loop->find(id);
    if (child == nullptr || child->stdin_fd < 0) return;
    // Data accepted before this call is still written; pump_writes closes the pipe once the queue
    // is empty, and later writes fail with EPIPE's text.
    if (child->writes.empty())
      loop->close_stdin_now(*child);
    else
      child->close_after_writes = true;
  });
}

void ProcessReactor::kill_group(ChildId id) {
  loop_->post([loop = loop_.get(), id] {
    Child* child = loop->find(id);
    if (child == nullptr) return;  // reaped: the pid may be someone else's now
    ::kill(-child->pid, SIGKILL);
    pidfd_send_signal(child->pidfd, SIGKILL, nullptr, 0);
  });
}

std::size_t ProcessReactor::watched() const { return loop_->watched.load(); }

}  // namespace kelvo::platform
