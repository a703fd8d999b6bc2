#pragma once
// WebSocket connections held for extensions. An extension never touches a
// socket: `connect` opens one under the outbound guard and the caller's LAN
// policy, and from then on everything that arrives on it goes out as
// "kelvo:event:network:wsMessage" events to every window; `send` queues a
// text message, `close` ends it with a bounded close handshake. The manager
// is also the lifecycle's WebSockets neighbour.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/json_fwd.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/network/outbound_guard.h"
#include "kelvo/network_rules/lan_policy.h"

namespace kelvo::network {

class NetworkServices;

inline constexpr std::string_view kWsMessageEvent = "kelvo:event:network:wsMessage";
// No extension holds more sockets at once; no socket queues more bytes to send.
inline constexpr std::size_t kMaxSocketsPerExtension = 32;
inline constexpr std::size_t kMaxQueuedSendBytes = 64u << 20;
// A larger incoming message (or frame) ends the connection with a read failure.
inline constexpr std::size_t kMaxIncomingMessageBytes = 16u << 20;

struct WebSocketOpen {
  std::string socket_id;
  std::string url;
  std::optional<HeaderMap> headers;
  std::string extension_id;  // "system" without a caller
  std::string origin_role;   // "view" or "worker"
};

// The codes and reasons an endpoint may put in its close frame.
Check validate_close_frame(std::optional<std::uint32_t> code,
                           const std::optional<std::string>& reason);

class WebSocketManager final : public extension_lifecycle::neighbours::WebSockets {
 public:
  // Receives every event's payload.
  using EmitEvent = std::function<void(const kelvo::Json& payload)>;

  explicit WebSocketManager(EmitEvent emit);
  ~WebSocketManager() override;
  WebSocketManager(const WebSocketManager&) = delete;
  WebSocketManager& operator=(const WebSocketManager&) = delete;

  // Resolves and vets the host, connects, runs the handshakes and registers
  // the socket; its "open" event follows.
  boost::asio::awaitable<Check> connect(std::shared_ptr<NetworkServices> services,
                                        WebSocketOpen open,
                                        std::optional<network_rules::LanPolicy> lan_policy);
  // Queued, not yet delivered.
  Check send(const std::string& socket_id, std::string message, const std::string& caller);
  // Returns once the close handshake is over or abandoned after 2 seconds.
  boost::asio::awaitable<Check> close(std::string socket_id, std::string caller,
                                      std::optional<std::uint16_t> code,
                                      std::optional<std::string> reason);
  // All of the extension's sockets at once; returns when every one is closed.
  std::size_t close_all_for_extension(const std::string& extension_id) override;
  // Those of its sockets connected to a non-public address, once an approval is withdrawn.
  std::size_t close_restricted_for_extension(const std::string& extension_id);

  struct Table;

 private:
  std::shared_ptr<Table> table_;
};

}  // namespace kelvo::network
