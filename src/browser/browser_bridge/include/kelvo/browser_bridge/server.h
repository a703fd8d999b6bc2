#pragma once
// The browsers' way in: HTTP and WebSocket on one port of 127.0.0.1, the
// first free one of a range. "/discover" names the application,
// "/pair-request" files a pairing request, "/pair-status/<id>" long-polls
// its outcome, and "/bridge" admits a paired companion's WebSocket.
//
// Only this machine's browser extensions are served: every request must name
// the loopback host and port it reached (so a rebound DNS name gets
// nothing), and the pairing and bridge routes refuse an Origin that is not a
// browser extension's, before any rate-limit token is drawn. Unauthenticated
// callers are bounded: 64 open connections, a head of 8 KiB within 10 s, a
// body of 16 KiB.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/expected.h"
#include "kelvo/browser_bridge/bridge_state.h"

namespace kelvo::browser_bridge {

struct PortRange {
  std::uint16_t first = 54300;
  std::uint16_t last = 54320;
};

// "54300-54320"; nothing when it is not two ascending ports.
std::optional<PortRange> parse_port_range(std::string_view text);

// The token of the first "bearer." item of a Sec-WebSocket-Protocol value.
std::optional<std::string> token_from_subprotocols(std::string_view value);

inline constexpr std::size_t kMaxHttpConnections = 64;

class BridgeServer {
 public:
  struct Options {
    PortRange ports;
    std::string version;  // "/discover"'s
    // How long a request's head may take to arrive whole.
    std::chrono::nanoseconds head_time = std::chrono::seconds(10);
  };

  // Listening, or the text of why not.
  static Expected<std::unique_ptr<BridgeServer>, std::string> start(BridgeState state,
                                                                    Options options);
  // Stops accepting, ends every request and connection of this server, and
  // waits for them.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const;

  struct Core;

 private:
  explicit BridgeServer(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace kelvo::browser_bridge
