/*
 * Runs a server as a child process and exchanges one message per line over its stdin and stdout.
 * connect settles the program and environment, starts the child and has the reactor watch it with
 * a StdioLines, which the reactor's thread fills and recv empties. Lines, failure, end and the
 * single waiting receiver are shared between those threads under one mutex, and the receiver and
 * end callbacks run only after it is released. Destroying the transport kills the child's process
 * group; close does not.
 */
#include "kelvo/mcp/stdio_transport.h"

#include <deque>
#include <mutex>

#include "kelvo/base/utf8.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/mcp/sidecar.h"
#include "kelvo/platform/process_reactor.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace kelvo::mcp {

namespace {

using platform::ProcessReactor;
using Received = Expected<std::optional<std::string>, McpClientError>;

// A list of what may pass, so other variables of this process, credentials among them, reach the
// server only when the spec names them. LC_ALL passes by its prefix; LANGUAGE doesn't.
bool kept_variable(std::string_view entry) {
  const auto name = entry.substr(0, entry.find('='));
  static constexpr std::string_view kKept[] = {
      "PATH",   "HOME", "USER",    "LOGNAME",         "SHELL",          "TERM",
      "TMPDIR", "LANG", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
  for (const auto kept : kKept)
    if (name == kept) return true;
  return name.starts_with("LC_");
}

// The framing of the child's output: LF-ended lines, one CR before the LF
// dropped, strict UTF-8, a last line without LF kept. Called on the reactor
// thread; one coroutine waits at a time.
class StdioLines final : public platform::ChildObserver {
 public:
  explicit StdioLines(std::function<void()> kill) : kill_(std::move(kill)) {}

  // Completes at once on the caller's thread when something is ready. The check and the storing of
  // the waiter share one lock, so a line arriving in between can't be missed.
  void start_recv(host::Completion<Received> done) {
    std::unique_lock lock(mutex_);
    if (auto ready = take_ready()) {
      lock.unlock();
      done(std::move(*ready));
      return;
    }
    waiter_ = std::move(done);
  }

  // The waiter is taken out under the lock, so either this or wake completes it, never both.
  // Queued lines stay for the next receive.
  void cancel_recv() {
    host::Completion<Received> waiter;
    {
      std::lock_guard lock(mutex_);
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (waiter) waiter(Unexpected(McpClientError::transport("receive cancelled")));
  }

  void notify_on_end(std::function<void()> on_end) {
    {
      std::lock_guard lock(mutex_);
      // Before the end the callback is stored, in a single slot, and on_exit runs it on the
      // reactor thread; after an end or failure it runs at once on the caller's thread.
      if (!ended_ && !failure_) {
        on_end_ = std::move(on_end);
        return;
      }
    }
    on_end();
  }

  void on_line(platform::OutputStream, std::string&&) override {}

  // Chunks needn't match lines: `{}` with CR LF followed by `{"id"` queues "{}" and keeps the rest
  // pending.
  void on_bytes(platform::OutputStream stream, std::string_view bytes) override {
    if (stream == platform::OutputStream::Stderr) return;  // drained, never kept
    std::unique_lock lock(mutex_);
    if (failure_) return;
    pending_.append(bytes);
    std::size_t start = 0;
    for (auto lf = pending_.find('\n'); lf != std::string::npos; lf = pending_.find('\n', start)) {
      std::size_t end = lf;
      if (end > start && pending_[end - 1] == '\r') --end;
      // A refused line has made fail empty pending_, so the offsets no longer hold; the loop must
      // stop, and the erase below is skipped.
      if (!push_line(pending_.substr(start, end - start))) break;
      start = lf + 1;
    }
    if (!failure_) {
      pending_.erase(0, start);
      // Measured after the complete lines are gone, so it bounds one unfinished message. push_line
      // bounds the queued ones.
      if (pending_.size() > kMaxStdioMessageBytes)
        fail(McpClientError::protocol("server message over 64 MiB"));
    }
    wake(lock);
  }

  void on_exit(platform::ChildExit) override {
    std::unique_lock lock(mutex_);
    if (!failure_ && !pending_.empty()) {
      // Moved out first, because push_line may call fail, which clears pending_.
      std::string last = std::move(pending_);
      push_line(std::move(last));
    }
    pending_.clear();
    ended_ = true;
    auto on_end = std::move(on_end_);
    // A moved-from std::function isn't guaranteed to be empty, hence the explicit reset.
    on_end_ = nullptr;
    wake(lock);
    // wake releases the lock when it completes a waiter, and unlocking a unique_lock that owns
    // nothing throws.
    if (lock.owns_lock()) lock.unlock();
    if (on_end) on_end();
  }

 private:
  // False when the line ended the reading.
  bool push_line(std::string line) {
    // Checked on a whole line, since a chunk may end in the middle of a character.
    if (!utf8::is_valid(line)) {
      fail(McpClientError::transport("Unable to decode input as UTF8"));
      return false;
    }
    queued_bytes_ += line.size();
    if (queued_bytes_ > kMaxStdioMessageBytes) {
      fail(McpClientError::protocol("unread server output over 64 MiB"));
      return false;
    }
    lines_.push_back(std::move(line));
    return true;
  }

  // Call with mutex_ held. Lines already queued stay readable and the error follows them; the
  // child is killed because its output is no longer read.
  void fail(McpClientError error) {
    failure_ = std::move(error);
    pending_.clear();
    pending_.shrink_to_fit();
    if (kill_) kill_();
  }

  // Call with mutex_ held. The order matters: queued lines first, then the failure, then the end.
  // The failure is copied, so every later receive gets it again. An empty return means keep
  // waiting, while a Received holding nullopt means the channel has ended.
  std::optional<Received> take_ready() {
    if (!lines_.empty()) {
      std::string line = std::move(lines_.front());
      lines_.pop_front();
      queued_bytes_ -= line.size();
      return Received(std::move(line));
    }
    if (failure_) return Received(Unexpected(*failure_));
    if (ended_) return Received(std::nullopt);
    return std::nullopt;
  }

  // Unlocks before calling the waiter, which may start the next receive and need the mutex. If
  // nothing is ready or nobody waits, the lock stays held.
  void wake(std::unique_lock<std::mutex>& lock) {
    if (!waiter_) return;
    auto ready = take_ready();
    if (!ready) return;
    auto waiter = std::move(waiter_);
    waiter_ = nullptr;
    lock.unlock();
    waiter(std::move(*ready));
  }

  // fail calls this with mutex_ held, so it must not call back into this object directly.
  std::function<void()> kill_;
  std::function<void()> on_end_;
  std::mutex mutex_;
  std::string pending_;
  std::deque<std::string> lines_;
  // Sum of the sizes in lines_: push_line adds and take_ready subtracts.
  std::size_t queued_bytes_ = 0;
  std::optional<McpClientError> failure_;
  bool ended_ = false;
  host::Completion<Received> waiter_;
};

class StdioTransport final : public Transport {
 public:
  StdioTransport(std::shared_ptr<ProcessReactor> reactor, ProcessReactor::ChildId id,
                 std::shared_ptr<StdioLines> lines)
      : reactor_(std::move(reactor)), id_(id), lines_(std::move(lines)) {}
  ~StdioTransport() override { reactor_->kill_group(id_); }
  // A copy's destructor would kill the child while the other transport still uses it.
  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;

  boost::asio::awaitable<Expected<void, McpClientError>> send(std::string message) override {
    // The newline is the frame, so the message must not hold a raw one; compact JSON escapes those
    // inside strings.
    message.push_back('\n');
    auto reactor = reactor_;
    const auto id = id_;
    auto writing = host::await_callback<std::optional<std::string>>(
        [reactor, id,
         message = std::move(message)](host::Completion<std::optional<std::string>> done) mutable {
          reactor->write_stdin(id, std::move(message), std::move(done));
        });
    auto written = co_await std::move(writing);
    // The completion carries an error text, so an empty optional means the write succeeded.
    if (written) co_return Unexpected(McpClientError::io(*written));
    co_return Expected<void, McpClientError>{};
  }

  boost::asio::awaitable<Received> recv() override {
    // Both callbacks hold their own reference, so the lines outlive this transport if a receive is
    // still being completed or cancelled.
    auto lines = lines_;
    auto receiving = host::await_callback<Received>(
        [lines](host::Completion<Received> done) { lines->start_recv(std::move(done)); },
        [lines] { lines->cancel_recv(); });
    auto received = co_await std::move(receiving);
    co_return received;
  }

  boost::asio::awaitable<Expected<void, McpClientError>> close() override {
    co_return Expected<void, McpClientError>{};
  }

  void notify_on_end(std::function<void()> on_end) override {
    lines_->notify_on_end(std::move(on_end));
  }

 private:
  std::shared_ptr<ProcessReactor> reactor_;
  ProcessReactor::ChildId id_;
  std::shared_ptr<StdioLines> lines_;
};

}  // namespace

// Values from env replace inherited ones instead of appearing twice: PATH=/bin and FOO=1 with an
// env of PATH=/x give just PATH=/x.
std::vector<std::string> stdio_child_environment(const std::vector<std::string>& ours,
                                                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& entry : ours) {
    if (!kept_variable(entry)) continue;
    const auto name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

StdioTransportFactory::StdioTransportFactory(std::shared_ptr<platform::ProcessReactor> reactor,
                                             std::shared_ptr<const RuntimeResolver> resolver)
    : reactor_(std::move(reactor)), resolver_(std::move(resolver)) {}

boost::asio::awaitable<Expected<std::unique_ptr<Transport>, McpClientError>>
StdioTransportFactory::connect(McpTransportSpec spec) {
  using Result = Expected<std::unique_ptr<Transport>, McpClientError>;
  const auto* stdio = std::get_if<StdioSpec>(&spec);
  if (!stdio)
    co_return Result(
        Unexpected(McpClientError::transport("StdioTransportFactory cannot handle Http spec")));
  if (stdio->command.empty())
    co_return Result(Unexpected(McpClientError::transport("empty command")));
  std::optional<std::filesystem::path> bun, uv;
  // A resolver is optional, and is asked only for commands that a bundled runtime can stand in
  // for.
  if (const auto runtime = runtime_for_command(stdio->command); runtime && resolver_) {
    (*runtime == "bun" ? bun : uv) = resolver_->resolve(*runtime);
  }
  auto resolved =
      resolve_command_with_probe(stdio->command, stdio->args, bun, uv, system_command_exists);
  if (!resolved) co_return Result(Unexpected(std::move(resolved).error()));
  // The reactor runs an exact path: a bare name is looked up here.
  std::string program = resolved->program;
  // A program with a slash is used as it stands; a bare name not found on PATH is passed on
  // unchanged.
  if (program.find('/') == std::string::npos)
    if (auto found = find_on_path(program)) program = found->string();

  std::vector<std::string> ours;
  for (char** entry = environ; entry && *entry; ++entry) ours.emplace_back(*entry);
  // raw_output goes with StdioLines, which does its own framing in on_bytes and ignores on_line.
  platform::PipedSpawnSpec child{.program = std::move(program),
                                 .args = std::move(resolved->args),
                                 .working_directory = stdio->cwd,
                                 .environment = stdio_child_environment(ours, stdio->env),
                                 .raw_output = true};
  auto started = ProcessReactor::start(child);
  if (!started) co_return Result(Unexpected(McpClientError::transport(started.error().message())));
  // Reserved before watch, because the kill callback needs the id before any output can arrive.
  const auto id = ProcessReactor::reserve_id();
  // Weak, so that the lines object handed to the reactor doesn't in turn keep the reactor alive.
  std::weak_ptr<ProcessReactor> weak = reactor_;
  auto lines = std::make_shared<StdioLines>([weak, id] {
    if (auto reactor = weak.lock()) reactor->kill_group(id);
  });
  // From here the reactor thread may already deliver output; it queues until the first recv.
  reactor_->watch(id, std::move(*started), lines);
  co_return Result(std::make_unique<StdioTransport>(reactor_, id, std::move(lines)));
}

}  // namespace kelvo::mcp
