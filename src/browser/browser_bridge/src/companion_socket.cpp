#include "companion_socket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "kelvo/base/log.h"
#include "kelvo/host/bounded_queue.h"

namespace kelvo::browser_bridge {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

std::string joined_profiles(const std::vector<std::string>& profiles) {
  std::string out;
  for (const auto& profile : profiles) {
    if (!out.empty()) out += ", ";
    out += profile;
  }
  return out;
}

asio::awaitable<void> write_requests(std::shared_ptr<CompanionSocket> socket,
                                     std::shared_ptr<Connection> connection) {
  for (;;) {
    auto popping = host::await_pop(connection->outbound());
    std::optional<std::string> text = co_await std::move(popping);
    if (!text) break;
    beast::error_code error;
    socket->text(true);
    co_await socket->async_write(asio::buffer(*text),
                                 asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
  }
  // Retired: revoked, or replaced by a newer connection.
  if (auto frame = connection->close_frame()) {
    beast::error_code error;
    const websocket::close_reason reason(static_cast<websocket::close_code>(frame->code),
                                         frame->reason);
    co_await socket->async_close(reason, asio::redirect_error(asio::use_awaitable, error));
  }
}

}  // namespace

kelvo::Json key_payload(const BrowserKey& key) {
  auto payload = kelvo::Json::object();
  payload["family"] = std::string(browser_types::wire_value(key.family));
  payload["variant"] = key.variant;
  return payload;
}

void dispatch_message(CompanionMessage message, const BridgeState& state, const BrowserKey& key) {
  if (const auto* hello = std::get_if<Hello>(&message)) {
    log_info("browser", "[browser] companion connected: registered key " +
                            std::string(browser_types::wire_value(key.family)) + "/" + key.variant +
                            ", hello browser " + hello->browser.family + "/" +
                            hello->browser.variant + " (v" + std::to_string(hello->version) +
                            ", profiles [" + joined_profiles(hello->browser.profiles) + "])");
    if (state.emit_to_windows)
      state.emit_to_windows("browser:companion-connected", key_payload(key));
    return;
  }
  if (auto* event = std::get_if<Event>(&message)) {
    if (event->tabs) {
      auto& tabs = *event->tabs;
      if (!tabs) return;
      state.tab_cache->set(key, *tabs);
      BrowserEvent changed{BrowserEventKind::TabsChanged, key, std::move(*tabs), {}, std::nullopt};
      state.event_hub->dispatch(std::move(changed));
    } else if (event->name == "page.changed") {
      auto page = read_page_changed(event->payload);
      if (!page) return;
      BrowserEvent changed{
          BrowserEventKind::PageChanged, key, {}, std::move(page->tab_id), std::move(page->page)};
      state.event_hub->dispatch(std::move(changed));
    } else if (event->name == "window.focused") {
      state.last_active->set(key);
    }
    return;
  }
  const auto& res = std::get<Res>(message);
  // An answer nobody waits for any more (timed out, never asked) is dropped.
  static_cast<void>(state.companions->deliver_response(res.id, res.outcome));
}

asio::awaitable<void> run_companion(std::shared_ptr<CompanionSocket> socket, BridgeState state,
                                    BrowserKey key) {
  auto connection = std::make_shared<Connection>();
  state.companions->register_connection(key, connection);
  {
    auto writer = write_requests(socket, connection);
    asio::co_spawn(socket->get_executor(), std::move(writer), asio::detached);
  }
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code error;
    buffer.clear();
    co_await socket->async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    // A replaced or revoked connection's messages no longer count.
    if (connection->retired()) continue;
    if (!socket->got_text()) continue;
    auto message = read_companion_message(beast::buffers_to_string(buffer.data()));
    if (message) dispatch_message(std::move(*message), state, key);
  }
  connection->retire({1000, "connection closed"});
  beast::error_code ignored;
  beast::get_lowest_layer(*socket).socket().close(ignored);
  state.companions->unregister_if_current(key, connection.get());
  if (state.emit_to_windows)
    state.emit_to_windows("browser:companion-disconnected", key_payload(key));
}

}  // namespace kelvo::browser_bridge
