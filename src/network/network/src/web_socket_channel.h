#pragma once
// One established WebSocket, whatever runs beneath it (TCP or TLS). Every
// operation is started on the channel's strand and completes there; one read
// and one write may be under way at once.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/network/outbound_guard.h"
#include "kelvo/network_rules/lan_policy.h"

namespace kelvo::network {
class NetworkServices;
}

namespace kelvo::network::detail {

struct WebSocketRead {
  enum class Kind { Message, Closed, Failed };
  Kind kind = Kind::Failed;
  bool text = false;
  bool cancelled = false;        // a read our own close took over
  std::string data;              // the message, or the failure's text
  std::uint16_t close_code = 0;  // 0: the close frame had no payload
  std::string close_reason;
};

class WebSocketChannel {
 public:
  virtual ~WebSocketChannel() = default;
  virtual boost::asio::any_io_executor executor() = 0;
  virtual void read(std::function<void(WebSocketRead)> done) = 0;
  // `done` is told whether the write went out.
  virtual void write_text(std::string text, std::function<void(bool)> done) = 0;
  // Sends the close frame and reads on until the peer's answer, which `done`
  // gets as Closed (or the failure); a read under way ends as cancelled.
  virtual void write_close(std::uint16_t code, std::string reason,
                           std::function<void(WebSocketRead)> done) = 0;
  // Closes the socket beneath: what is under way ends at once.
  virtual void abort() = 0;
};

struct OpenedWebSocket {
  std::unique_ptr<WebSocketChannel> channel;
  bool restricted = false;  // connected to a non-public address
};

boost::asio::awaitable<kelvo::Expected<OpenedWebSocket, kelvo::AppError>> open_web_socket(
    std::shared_ptr<NetworkServices> services, std::string url, std::optional<HeaderMap> headers,
    std::optional<network_rules::LanPolicy> lan_policy);

}  // namespace kelvo::network::detail
