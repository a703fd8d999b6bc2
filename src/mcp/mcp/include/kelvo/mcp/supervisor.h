#pragma once
// One supervised connection per enabled server: a task per server opens the
// transport, runs the handshake and the tool listing, waits for a sign that
// the connection broke, then reconnects under the restart policy (a sliding
// window of endings and an exponential back-off) until the server is given
// up ("failed") or disabled. Status changes go out on a broadcast of 64.
// Tool calls reach a server through its client, one at a time per server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/host/broadcast.h"
#include "kelvo/mcp/client.h"
#include "kelvo/mcp/transport.h"

namespace kelvo::host {
class CoroutineSpawner;
class TimerService;
}  // namespace kelvo::host

namespace kelvo::mcp {

struct RestartPolicy {
  std::chrono::nanoseconds window = std::chrono::seconds(60);
  std::chrono::nanoseconds initial_backoff = std::chrono::milliseconds(500);
  std::chrono::nanoseconds max_backoff = std::chrono::seconds(30);
  std::uint32_t max_restarts = 3;
};

// The waits the supervisor bounds: a server that hangs in its handshake or
// listing counts as an ending, a call that hangs fails with Timeout.
struct SupervisorLimits {
  std::chrono::nanoseconds handshake = std::chrono::seconds(30);
  std::chrono::nanoseconds call = std::chrono::seconds(120);
};

struct StatusEvent {
  std::string server_id;
  McpServerStatus status = McpServerStatus::Starting;
  std::uint32_t tools_count = 0;
};
// {"serverId","status","toolsCount"}.
void to_json(kelvo::Json& out, const StatusEvent& event);

// The back-off before reconnection number `attempts` (from 0): initial ×
// 2^min(attempts, 10), at most max_backoff.
std::chrono::nanoseconds restart_delay(const RestartPolicy& policy, std::uint32_t attempts);

class McpSupervisor {
 public:
  static constexpr std::size_t kStatusCapacity = 64;

  McpSupervisor(std::shared_ptr<TransportFactory> factory, RestartPolicy policy,
                host::TimerService& timers, host::CoroutineSpawner& tasks,
                SupervisorLimits limits = {});
  ~McpSupervisor();
  McpSupervisor(const McpSupervisor&) = delete;
  McpSupervisor& operator=(const McpSupervisor&) = delete;

  host::Broadcast<StatusEvent>::Receiver subscribe_status();

  // Replaces the server's handle (the old task is told to stop) and starts a
  // new connection task for it.
  void enable(McpServerConfig config);
  // Stops the task and drops the client (a call in progress keeps its own);
  // the status reads disabled at once.
  void disable(const std::string& server_id);
  std::optional<McpServerStatus> status(const std::string& server_id) const;
  // Every handle's current status, as an event would carry it.
  std::vector<StatusEvent> statuses() const;
  // The last listing, whatever the status; Transport "unknown server: {}".
  Expected<std::vector<McpToolDescriptor>, McpClientError> list_tools(
      const std::string& server_id) const;
  // Transport "server {} not connected" without a live connection. A
  // transport failure marks the connection broken, so it is reopened.
  boost::asio::awaitable<Expected<McpCallResult, McpClientError>> call_tool(std::string server_id,
                                                                            std::string tool_name,
                                                                            kelvo::Json arguments);

  // A one-off connection outside supervision: handshake and listing, then closed.
  boost::asio::awaitable<Expected<std::vector<McpToolDescriptor>, McpClientError>>
  connect_and_list_tools(McpTransportSpec spec);
  // enable, then the tools once connected; Transport "server '{}' failed to
  // connect" or "server '{}' did not connect within {}" (the server stays enabled).
  boost::asio::awaitable<Expected<std::vector<McpToolDescriptor>, McpClientError>>
  enable_and_wait_for_tools(McpServerConfig config, std::chrono::nanoseconds limit);

  struct Inner;

 private:
  std::shared_ptr<TransportFactory> factory_;
  RestartPolicy policy_;
  SupervisorLimits limits_;
  host::TimerService& timers_;
  host::CoroutineSpawner& tasks_;
  std::shared_ptr<Inner> inner_;
};

}  // namespace kelvo::mcp
