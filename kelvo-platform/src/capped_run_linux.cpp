/*
 * Runs a child process to its end and returns its output, killing its process group when stdout
 * outgrows its cap or the deadline passes. The reactor feeds the collector while the caller blocks
 * in wait; a mutex guards the result they share. The caller is released by the exit notice alone,
 * so a killed child is waited for too.
 */
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kelvo/platform/capped_run.h"

namespace kelvo::platform {

namespace {

// Collects both streams on the reactor thread and tells the waiting caller
// when the child has been reaped.
class CappedCollector final : public ChildObserver {
 public:
  CappedCollector(ProcessReactor& reactor, ProcessReactor::ChildId id, const CappedRunSpec& spec)
      : reactor_(reactor), id_(id), stdout_cap_(spec.stdout_cap), stderr_cap_(spec.stderr_cap) {}

  void on_line(OutputStream, std::string&&) override {}  // started raw: never called

  void on_bytes(OutputStream stream, std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (stream == OutputStream::Stderr) {
      // Stderr past the cap is dropped and the child runs on: with a cap of 10 and 8 bytes held, a
      // piece of 5 adds 2.
      const std::size_t room = stderr_cap_ - run_.stderr_bytes.size();
      run_.stderr_bytes.append(bytes.substr(0, room));
      return;
    }
    if (run_.stdout_overflowed) return;
    const std::size_t room = stdout_cap_ - run_.stdout_bytes.size();
    // A piece of stdout that does not fit is dropped whole, and the child is killed, since its
    // output can no longer be complete.
    if (bytes.size() > room) {
      run_.stdout_overflowed = true;
      reactor_.kill_group(id_);
      return;
    }
    run_.stdout_bytes.append(bytes);
  }

  void on_exit(ChildExit exit) override {
    std::lock_guard lock(mutex_);
    run_.exit = std::move(exit);
    ended_ = true;
    ended_signal_.notify_all();
  }

  CappedRun wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!ended_signal_.wait_until(lock, deadline, [this] { return ended_; })) {
      run_.timed_out = true;
      reactor_.kill_group(id_);
      // Waits without a limit, so that the exit status is filled in before the result is moved
      // out.
      ended_signal_.wait(lock, [this] { return ended_; });
    }
    return std::move(run_);
  }

 private:
  ProcessReactor& reactor_;
  const ProcessReactor::ChildId id_;
  const std::size_t stdout_cap_;
  const std::size_t stderr_cap_;
  std::mutex mutex_;
  std::condition_variable ended_signal_;
  bool ended_ = false;
  CappedRun run_;
};

}  // namespace

Expected<CappedRun, PlatformError> run_capped(ProcessReactor& reactor, const CappedRunSpec& spec) {
  // Taken before the spawn, so starting the child counts against the deadline.
  const auto deadline = std::chrono::steady_clock::now() + spec.deadline;
  PipedSpawnSpec piped{.program = spec.program,
                       .args = spec.args,
                       .stdin_mode = spec.input ? StreamMode::Pipe : StreamMode::Null,
                       .raw_output = true};
  KELVO_TRY(auto started, ProcessReactor::start(piped));
  // Reserved ahead of watch because the collector needs the id to kill the group.
  const auto id = ProcessReactor::reserve_id();
  auto collector = std::make_shared<CappedCollector>(reactor, id, spec);
  reactor.watch(id, std::move(started), collector);
  if (spec.input) {
    // A child that stops reading early closes the pipe; what it left unread is dropped.
    reactor.write_stdin(id, *spec.input, [](std::optional<std::string>) {});
    reactor.close_stdin(id);
  }
  return collector->wait(deadline);
}

}  // namespace kelvo::platform
