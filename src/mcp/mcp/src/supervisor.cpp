/*
 * Keeps MCP servers connected: a watchdog task per enabled server opens a connection, lists its
 * tools, waits for the connection to break and reconnects with growing delays until too many
 * restarts fall in one time window. Tasks and public methods meet in the shared Inner state, whose
 * mutex guards a map of handles. Each enable() stamps its handle with a new generation, and a task
 * passes that number with its updates so that a replaced task changes nothing. Control reaches a
 * task through two signals, one for shutdown and one for a broken transport. Tool calls borrow the
 * published client and report it broken when it fails.
 */
#include "kelvo/mcp/supervisor.h"

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <deque>
#include <limits>
#include <map>
#include <mutex>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/log.h"
#include "kelvo/host/async_mutex.h"
#include "kelvo/host/await_sleep.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/host/one_permit_signal.h"

namespace kelvo::mcp {

namespace {

using host::OnePermitSignal;
using host::SignalWait;
using Tools = std::vector<McpToolDescriptor>;

constexpr auto kForever = std::chrono::nanoseconds::max();
constexpr auto kReadyPoll = std::chrono::milliseconds(50);

// One connection, held jointly by its handle, the task monitoring it and the calls in progress, so
// a call outlives the handle's reset of its pointer. Calls take `lock` first and therefore run one
// at a time.
struct SharedClient {
  explicit SharedClient(McpClient client)
      : lock(host::AsyncMutex::create()), client(std::move(client)) {}
  std::shared_ptr<host::AsyncMutex> lock;
  McpClient client;
  // Set by whichever sees first that this connection is gone: a call that
  // failed as a dead transport does, or the server's own end. Shared with the
  // transport's end callback, which must not hold the client it belongs to.
  std::shared_ptr<std::atomic<bool>> broken = std::make_shared<std::atomic<bool>>(false);
};

// The flag is set before the wake-up because monitor_client tests it on waking; in the other order
// it could find the connection sound and go back to waiting.
void report_broken(std::atomic<bool>& broken, OnePermitSignal& transport_error) {
  broken = true;
  transport_error.notify();
}

// Whole seconds as "10s", else milliseconds as "1500ms".
std::string duration_text(std::chrono::nanoseconds duration) {
  // Zero has no remainder and gives "0s". Below, the cast to milliseconds truncates: 1,999,999 ns
  // gives "1ms".
  if (duration % std::chrono::seconds(1) == std::chrono::nanoseconds::zero())
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + "s";
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
         "ms";
}

}  // namespace

struct McpSupervisor::Inner {
  // What callers see of one server. `client` is null unless a connection is published, while
  // `tools` keeps the last listing after that connection ends, until the next listing or enable()
  // replaces it.
  struct Handle {
    std::uint64_t generation = 0;
    Tools tools;
    std::shared_ptr<OnePermitSignal> shutdown;
    std::shared_ptr<OnePermitSignal> transport_error;
    std::shared_ptr<SharedClient> client;
    McpServerStatus status = McpServerStatus::Starting;
  };

  mutable std::mutex mutex;
  std::map<std::string, Handle> servers;
  std::uint64_t generations = 0;
  host::Broadcast<StatusEvent> status_tx{kStatusCapacity};

  // Only the task of the current handle changes it: a replaced task's late
  // steps find another generation and change nothing.
  void set_status(const std::string& id, std::uint64_t generation, McpServerStatus status) {
    std::lock_guard lock(mutex);
    const auto found = servers.find(id);
    if (found == servers.end() || found->second.generation != generation) return;
    found->second.status = status;
    // Sent with the mutex still held, so events leave in the order in which the statuses changed
    // and each count matches the tools held at that moment.
    status_tx.send({id, status, static_cast<std::uint32_t>(found->second.tools.size())});
  }

  void clear_client(const std::string& id, std::uint64_t generation) {
    std::lock_guard lock(mutex);
    const auto found = servers.find(id);
    if (found != servers.end() && found->second.generation == generation)
      found->second.client.reset();
  }

  // Tools and client change under one lock, so no reader sees the new client with the old listing.
  // A false result means that the handle is gone or belongs to a newer enable(), and the caller
  // must not announce the connection.
  bool take_connection(const std::string& id, std::uint64_t generation, Tools tools,
                       const std::shared_ptr<SharedClient>& client) {
    std::lock_guard lock(mutex);
    const auto found = servers.find(id);
    if (found == servers.end() || found->second.generation != generation) return false;
    found->second.tools = std::move(tools);
    found->second.client = client;
    return true;
  }
};

namespace {

// What a task needs, copied or shared so that it can outlive the McpSupervisor object that spawned
// it. `timers` is the exception: a plain pointer, so the timer service must outlast the task.
struct TaskInputs {
  std::shared_ptr<McpSupervisor::Inner> inner;
  std::string id;
  std::uint64_t generation = 0;
  McpTransportSpec spec;
  RestartPolicy policy;
  SupervisorLimits limits;
  std::shared_ptr<TransportFactory> factory;
  std::shared_ptr<OnePermitSignal> shutdown;
  std::shared_ptr<OnePermitSignal> transport_error;
  host::TimerService* timers = nullptr;
};

// Handshake and listing on a fresh connection, bounded by `limit`.
boost::asio::awaitable<Expected<std::pair<McpClient, Tools>, McpClientError>> open_and_list(
    std::shared_ptr<TransportFactory> factory, McpTransportSpec spec) {
  using Result = Expected<std::pair<McpClient, Tools>, McpClientError>;
  auto connecting = factory->connect(std::move(spec));
  auto transport = co_await std::move(connecting);
  // An error at any of the three steps ends the attempt, and a client already built goes with this
  // frame, closing over nothing that a handle knows about.
  if (!transport) co_return Result(Unexpected(std::move(transport).error()));
  McpClient client(std::move(*transport));
  auto initializing = client.initialize();
  auto initialized = co_await std::move(initializing);
  if (!initialized) co_return Result(Unexpected(std::move(initialized).error()));
  auto listing = client.list_tools();
  auto tools = co_await std::move(listing);
  if (!tools) co_return Result(Unexpected(std::move(tools).error()));
  co_return Result(std::pair<McpClient, Tools>(std::move(client), std::move(*tools)));
}

boost::asio::awaitable<Expected<std::pair<McpClient, Tools>, McpClientError>> open_and_list_within(
    std::shared_ptr<TransportFactory> factory, McpTransportSpec spec, host::TimerService& timers,
    std::chrono::nanoseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Result = Expected<std::pair<McpClient, Tools>, McpClientError>;
  auto opening = open_and_list(std::move(factory), std::move(spec));
  auto expiry = host::await_sleep(timers, limit);
  // The operator starts both sides, cancels the one that loses and returns a variant whose index
  // tells the winner: 0 for the opening, 1 for the expiry. One limit thus covers connecting,
  // initializing and listing together.
  auto race = std::move(opening) || std::move(expiry);
  auto first = co_await std::move(race);
  if (first.index() == 1) co_return Result(Unexpected(McpClientError::timeout(1)));
  co_return std::move(std::get<0>(first));
}

// The reference to `in` is sound because run_watchdog, whose frame owns it, awaits this coroutine
// before going on.
boost::asio::awaitable<Expected<std::shared_ptr<SharedClient>, McpClientError>> attempt_connect(
    const TaskInputs& in) {
  using Result = Expected<std::shared_ptr<SharedClient>, McpClientError>;
  auto opening = open_and_list_within(in.factory, in.spec, *in.timers, in.limits.handshake);
  auto opened = co_await std::move(opening);
  if (!opened) co_return Result(Unexpected(std::move(opened).error()));
  auto shared = std::make_shared<SharedClient>(std::move(opened->first));
  // A child that exits while nobody calls it is noticed at once.
  std::weak_ptr<OnePermitSignal> signal = in.transport_error;
  shared->client.transport().notify_on_end([broken = shared->broken, signal] {
    if (auto transport_error = signal.lock()) report_broken(*broken, *transport_error);
  });
  // The listing is stored before the status turns Connected, since the status event counts the
  // stored tools and enable_and_wait_for_tools() reads them as soon as it sees Connected.
  if (in.inner->take_connection(in.id, in.generation, std::move(opened->second), shared))
    in.inner->set_status(in.id, in.generation, McpServerStatus::Connected);
  co_return Result(std::move(shared));
}

// Ends once `client` is broken. The signal belongs to the task, not to one
// connection: a death is reported by its call and by its end, and a call
// still holding an earlier connection reports that one, so a wake-up that
// finds this connection sound ends nothing.
boost::asio::awaitable<void> monitor_client(std::shared_ptr<SharedClient> client,
                                            std::shared_ptr<OnePermitSignal> transport_error,
                                            host::TimerService& timers) {
  // The flag is tested before the first wait, so a connection that broke between its publication
  // and this call ends the monitor at once.
  while (!*client->broken) {
    auto waiting = host::await_signal(transport_error, timers, kForever);
    if (co_await std::move(waiting) != SignalWait::Signalled) co_return;
  }
  log_warn("mcp", "MCP monitor_client: transport error signalled, restarting");
}

// The life of one enabled server. Each round opens a connection and watches it; a failed attempt
// and a broken connection then go through the same restart accounting. It ends as Disabled on
// shutdown, or as Failed once the restarts are used up, after which a new enable() is needed to
// try again.
boost::asio::awaitable<void> run_watchdog(TaskInputs in) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::deque<Clock::Monotonic> restarts;
  std::uint32_t attempts = 0;
  const auto stop = [&] { in.inner->set_status(in.id, in.generation, McpServerStatus::Disabled); };
  for (;;) {
    in.inner->set_status(in.id, in.generation, McpServerStatus::Starting);
    {
      auto shutdown = host::await_signal(in.shutdown, *in.timers, kForever);
      auto attempt = attempt_connect(in);
      // Shutdown is the first operand here and in the race below, so index 0 means stop in both.
      auto race = std::move(shutdown) || std::move(attempt);
      auto first = co_await std::move(race);
      if (first.index() == 0) co_return stop();
      auto& connected = std::get<1>(first);
      if (connected) {
        auto shutdown_again = host::await_signal(in.shutdown, *in.timers, kForever);
        auto monitor = monitor_client(std::move(*connected), in.transport_error, *in.timers);
        auto watch = std::move(shutdown_again) || std::move(monitor);
        auto ended = co_await std::move(watch);
        // The handle lets go of the client before the back-off, so calls made meanwhile get "not
        // connected" instead of a dead connection.
        in.inner->clear_client(in.id, in.generation);
        if (ended.index() == 0) co_return stop();
      }
    }
    const auto now = in.timers->clock().now();
    // The current failure is recorded before the count is compared. With max_restarts 3, the third
    // failure within the window ends in Failed, so two reconnections are tried; a value of 1
    // allows none.
    restarts.push_back(now);
    while (!restarts.empty() && now - restarts.front() >= in.policy.window) restarts.pop_front();
    if (restarts.size() >= in.policy.max_restarts) {
      in.inner->set_status(in.id, in.generation, McpServerStatus::Failed);
      co_return;
    }
    // `attempts` counts over the whole life of the task, unlike `restarts`, which forgets what is
    // older than the window. It is read before it is raised, so the first delay is the initial
    // one.
    const auto delay = restart_delay(in.policy, attempts);
    ++attempts;
    // The back-off waits on the shutdown signal with the delay as its limit: running out of time
    // starts the next round, and a signal stops the task without sitting out the delay.
    auto waiting = host::await_signal(in.shutdown, *in.timers, delay);
    if (co_await std::move(waiting) == SignalWait::Signalled) co_return stop();
  }
}

}  // namespace

KELVO_FIELDS(StatusEvent, server_id, status, tools_count);
KELVO_FIELDS_TO_JSON(StatusEvent);

// Doubles the initial delay per attempt up to 1024 times, then caps it. With 500 ms initially and
// a 30 s maximum, attempts 0, 1 and 3 give 500 ms, 1 s and 4 s, and attempt 6 would give 32 s and
// is cut to 30 s.
std::chrono::nanoseconds restart_delay(const RestartPolicy& policy, std::uint32_t attempts) {
  const auto factor = std::int64_t{1} << std::min<std::uint32_t>(attempts, 10);
  const auto initial = policy.initial_backoff.count();
  // Compared by division, because multiplying first could overflow the signed count, which is
  // undefined behaviour.
  if (initial > std::numeric_limits<std::int64_t>::max() / factor) return policy.max_backoff;
  return std::min(std::chrono::nanoseconds(initial * factor), policy.max_backoff);
}

McpSupervisor::McpSupervisor(std::shared_ptr<TransportFactory> factory, RestartPolicy policy,
                             host::TimerService& timers, host::CoroutineSpawner& tasks,
                             SupervisorLimits limits)
    : factory_(std::move(factory)),
      policy_(policy),
      limits_(limits),
      timers_(timers),
      tasks_(tasks),
      inner_(std::make_shared<Inner>()) {}

McpSupervisor::~McpSupervisor() {
  // Every task ends at its next wait, dropping its connection and its child.
  // Both of a task's signals are given: a wait parked in a signal belongs to
  // that signal, which the task itself holds, so a wait left there would keep
  // the task alive for ever once its executor no longer runs.
  std::lock_guard lock(inner_->mutex);
  for (auto& [id, handle] : inner_->servers) {
    handle.shutdown->notify();
    if (handle.transport_error) handle.transport_error->notify();
    handle.client.reset();
  }
}

host::Broadcast<StatusEvent>::Receiver McpSupervisor::subscribe_status() {
  return inner_->status_tx.subscribe();
}

// Starts a server afresh, also when it is already running: the old task is told to stop before its
// handle is overwritten, as its shutdown signal is reached through that handle. The call returns
// before any connection exists.
void McpSupervisor::enable(McpServerConfig config) {
  disable(config.id);
  TaskInputs in{.inner = inner_,
                .id = config.id,
                .spec = std::move(config.transport),
                .policy = policy_,
                .limits = limits_,
                .factory = factory_,
                .shutdown = std::make_shared<OnePermitSignal>(),
                .transport_error = std::make_shared<OnePermitSignal>(),
                .timers = &timers_};
  {
    // The handle is in place before its task runs a step.
    std::lock_guard lock(inner_->mutex);
    // If one id is enabled twice, its tasks hold generations 1 and 2, say. When the first finally
    // stops, its Disabled update carries 1, finds 2 in the handle and is dropped.
    in.generation = ++inner_->generations;
    auto& handle = inner_->servers[config.id];
    handle = Inner::Handle{};
    handle.generation = in.generation;
    handle.shutdown = in.shutdown;
    handle.transport_error = in.transport_error;
  }
  // Spawned after the lock is released: the task's first step is set_status(), which takes the
  // same non-recursive mutex.
  tasks_.spawn(run_watchdog(std::move(in)));
}

// The handle stays in the map, so status() answers Disabled and list_tools() still gives the last
// listing. No event is sent here; a task still running sends it when it stops, provided its handle
// has not been replaced. An unknown id is ignored.
void McpSupervisor::disable(const std::string& server_id) {
  std::lock_guard lock(inner_->mutex);
  const auto found = inner_->servers.find(server_id);
  if (found == inner_->servers.end()) return;
  found->second.shutdown->notify();
  found->second.status = McpServerStatus::Disabled;
  found->second.client.reset();
}

std::optional<McpServerStatus> McpSupervisor::status(const std::string& server_id) const {
  std::lock_guard lock(inner_->mutex);
  const auto found = inner_->servers.find(server_id);
  if (found == inner_->servers.end()) return std::nullopt;
  return found->second.status;
}

std::vector<StatusEvent> McpSupervisor::statuses() const {
  std::lock_guard lock(inner_->mutex);
  std::vector<StatusEvent> out;
  for (const auto& [id, handle] : inner_->servers)
    out.push_back({id, handle.status, static_cast<std::uint32_t>(handle.tools.size())});
  return out;
}

// Answers from the stored listing without asking the server: empty before the first connection,
// the previous tools during a reconnect.
Expected<std::vector<McpToolDescriptor>, McpClientError> McpSupervisor::list_tools(
    const std::string& server_id) const {
  std::lock_guard lock(inner_->mutex);
  const auto found = inner_->servers.find(server_id);
  if (found == inner_->servers.end())
    return Unexpected(McpClientError::transport("unknown server: " + server_id));
  return found->second.tools;
}

boost::asio::awaitable<Expected<McpCallResult, McpClientError>> McpSupervisor::call_tool(
    std::string server_id, std::string tool_name, kelvo::Json arguments) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Result = Expected<McpCallResult, McpClientError>;
  std::shared_ptr<SharedClient> shared;
  std::shared_ptr<OnePermitSignal> transport_error;
  {
    // Both pointers are copied and the mutex released before the first co_await, since a
    // std::mutex must not stay locked across a suspension that may resume on another thread.
    std::lock_guard lock(inner_->mutex);
    if (const auto found = inner_->servers.find(server_id); found != inner_->servers.end()) {
      shared = found->second.client;
      transport_error = found->second.transport_error;
    }
  }
  // Without a connection the task is already opening the next one, or is
  // done: there is nothing to end.
  if (!shared)
    co_return Result(
        Unexpected(McpClientError::transport("server " + server_id + " not connected")));
  auto locking = shared->lock->lock();
  // The guard lives until the coroutine returns, keeping other calls off this client. Time spent
  // queueing here does not count against the call limit, which starts below.
  auto guard = co_await std::move(locking);
  auto calling = shared->client.call_tool(std::move(tool_name), std::move(arguments));
  auto expiry = host::await_sleep(timers_, limits_.call);
  auto race = std::move(calling) || std::move(expiry);
  auto first = co_await std::move(race);
  // A late answer stays behind in the channel; the next call skips it by its id.
  if (first.index() == 1)
    co_return Result(Unexpected(McpClientError::timeout(shared->client.last_request_id())));
  auto result = std::move(std::get<0>(first));
  if (!result) {
    const auto kind = result.error().kind();
    // These kinds mean that the connection itself is lost. An Rpc, Protocol or Json error, like
    // the timeout above, leaves it in use for the next call.
    if (kind == McpClientError::Kind::Transport || kind == McpClientError::Kind::ServerExited ||
        kind == McpClientError::Kind::Io)
      report_broken(*shared->broken, *transport_error);
  }
  co_return result;
}

boost::asio::awaitable<Expected<std::vector<McpToolDescriptor>, McpClientError>>
McpSupervisor::connect_and_list_tools(McpTransportSpec spec) {
  using Result = Expected<Tools, McpClientError>;
  auto opening = open_and_list_within(factory_, std::move(spec), timers_, limits_.handshake);
  auto opened = co_await std::move(opening);
  if (!opened) co_return Result(Unexpected(std::move(opened).error()));
  co_return Result(std::move(opened->second));
}

boost::asio::awaitable<Expected<std::vector<McpToolDescriptor>, McpClientError>>
McpSupervisor::enable_and_wait_for_tools(McpServerConfig config, std::chrono::nanoseconds limit) {
  using Result = Expected<Tools, McpClientError>;
  // Copied first, because `config` is moved into enable() and the id is still needed for polling
  // and messages.
  const std::string id = config.id;
  enable(std::move(config));
  const auto deadline = timers_.clock().now() + limit;
  for (;;) {
    const auto now_status = status(id);
    if (now_status == McpServerStatus::Connected) co_return list_tools(id);
    if (now_status == McpServerStatus::Failed)
      co_return Result(
          Unexpected(McpClientError::transport("server '" + id + "' failed to connect")));
    // Tested after the status, so a server found connected at the deadline still counts, and a
    // limit of zero still gets one look.
    if (timers_.clock().now() >= deadline)
      co_return Result(Unexpected(McpClientError::transport(
          "server '" + id + "' did not connect within " + duration_text(limit))));
    auto pausing = host::await_sleep(timers_, kReadyPoll);
    co_await std::move(pausing);
  }
}

}  // namespace kelvo::mcp
