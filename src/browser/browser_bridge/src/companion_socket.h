#pragma once
// One admitted companion's WebSocket, run to its end: registered under its
// key, requests written one message and one flush each, messages read and
// applied in order, and the key unregistered (if still its own) and the
// disconnection announced once the reader ends.

#include <utility>  // before Boost: Asio uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>

#include "kelvo/browser_bridge/bridge_state.h"
#include "protocol.h"

namespace kelvo::browser_bridge {

using CompanionSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// The largest message a companion may send; frames are bounded by it too.
inline constexpr std::size_t kMaxCompanionMessage = 64 * 1024 * 1024;

boost::asio::awaitable<void> run_companion(std::shared_ptr<CompanionSocket> socket,
                                           BridgeState state, BrowserKey key);

// Applies one message read on the connection admitted under `key`.
void dispatch_message(CompanionMessage message, const BridgeState& state, const BrowserKey& key);

// {"family": "chromium", "variant": …}
kelvo::Json key_payload(const BrowserKey& key);

}  // namespace kelvo::browser_bridge
