// Spawning: the child is started, registered and handed to the reactor, whose
// thread turns its lines and its end into the three shell events.

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/platform/process_reactor.h"
#include "kelvo/shell/shell.h"

namespace kelvo::shell {

namespace {

using platform::ProcessReactor;

class ReactorStdin final : public StdinHandle {
 public:
  ReactorStdin(std::shared_ptr<ProcessReactor> reactor, ProcessReactor::ChildId child)
      : reactor_(std::move(reactor)), child_(child) {}
  void write(std::string data, Done done) override {
    reactor_->write_stdin(child_, std::move(data), std::move(done));
  }
  void close() override { reactor_->close_stdin(child_); }

 private:
  std::shared_ptr<ProcessReactor> reactor_;
  ProcessReactor::ChildId child_;
};

// The supervising task of one child: every line as a chunk, then exactly one
// done or error event once both streams ended and the child was reaped. The
// child's output waits while a consumer of the chunks has fallen behind.
class Supervisor final : public platform::ChildObserver {
 public:
  Supervisor(std::weak_ptr<ShellProcessRegistry> registry, std::string spawn_id,
             std::uint64_t child)
      : registry_(std::move(registry)), spawn_id_(std::move(spawn_id)), child_(child) {}

  void on_line(platform::OutputStream stream, std::string&& line) override {
    auto registry = registry_.lock();
    if (!registry) return;
    const char* name = stream == platform::OutputStream::Stdout ? "stdout" : "stderr";
    registry->emit(kChunkEvent, ShellChunkPayload{spawn_id_, name, std::move(line)});
  }

  bool hold_back(const std::function<void()>& resume) override {
    auto registry = registry_.lock();
    return registry && registry->hold_back(resume);
  }

  void on_exit(platform::ChildExit exit) override {
    auto registry = registry_.lock();
    if (!registry) return;
    registry->close_stdin_of(spawn_id_, child_);
    if (exit.wait_error) {
      registry->mark_finished(spawn_id_, std::nullopt, child_);
      registry->emit(kErrorEvent, ShellErrorPayload{spawn_id_, *exit.wait_error});
      return;
    }
    registry->mark_finished(spawn_id_, exit.exit_code, child_);
    registry->emit(kDoneEvent, ShellDonePayload{spawn_id_, exit.exit_code});
  }

 private:
  std::weak_ptr<ShellProcessRegistry> registry_;
  std::string spawn_id_;
  std::uint64_t child_;
};

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

AppError in_use(const std::string& spawn_id) {
  return AppError::validation("spawnId \"" + spawn_id + "\" belongs to a running process");
}

}  // namespace

Expected<void, AppError> spawn(const std::shared_ptr<ShellProcessRegistry>& registry,
                               const std::string& spawn_id, const std::string& extension_id,
                               const std::string& program, const std::vector<std::string>& args) {
  const auto& reactor = registry->reactor();
  if (!reactor) return Unexpected(AppError::other("no process reactor"));
  if (holds_nul(program) || std::any_of(args.begin(), args.end(), holds_nul))
    return Unexpected(AppError::validation("program and arguments must not hold a NUL character"));
  // A second spawn under the id of a running process would orphan the first.
  if (registry->has_unfinished(spawn_id)) return Unexpected(in_use(spawn_id));

  platform::PipedSpawnSpec spec;
  spec.program = program;
  spec.args = args;
  auto started = ProcessReactor::start(spec);
  if (!started) return Unexpected(AppError::io(started.error().message()));
  const auto pid = static_cast<std::uint32_t>(started->pid());
  const auto child = ProcessReactor::reserve_id();
  // Dropping `started` on a refusal below kills and reaps the child.
  if (!registry->register_spawn(spawn_id, extension_id, program, args, pid, child))
    return Unexpected(in_use(spawn_id));
  registry->register_stdin(spawn_id, std::make_shared<ReactorStdin>(reactor, child), child);
  reactor->watch(child, std::move(*started),
                 std::make_shared<Supervisor>(registry, spawn_id, child));
  return {};
}

}  // namespace kelvo::shell
