/*
 * Turns a host name and port into TCP endpoints for a coroutine, either through the system
 * resolver or through a lookup function handed in by the caller. Both routes end by sending one
 * error code and endpoint list into a channel that look_up_host waits on. The channel and resolver
 * sit in a shared PendingLookup that the callbacks hold too, so a callback arriving after the
 * coroutine has gone still finds them alive. Failures reach the caller as
 * boost::system::system_error.
 */
#include "kelvo/platform/http_lookup.h"

#include <memory>
#include <tuple>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace kelvo::platform {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The lookup's result, sent once from whichever thread the lookup ends on;
// room for it, so it never waits for the coroutine.
using LookupResult = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                 std::vector<tcp::endpoint>)>;

// Shared with the lookup, which may outlive the wait.
struct PendingLookup {
  explicit PendingLookup(const asio::any_io_executor& executor)
      : result(executor, 1), resolver(executor) {}

  LookupResult result;
  tcp::resolver resolver;
};

// The handler's copy of `pending` keeps the resolver alive until the resolve completes. On failure
// the results are empty, so an empty list travels with the error.
void start_system_lookup(const std::shared_ptr<PendingLookup>& pending, const std::string& host,
                         const std::string& port) {
  pending->resolver.async_resolve(
      host, port, [pending](boost::system::error_code error, tcp::resolver::results_type results) {
        std::vector<tcp::endpoint> endpoints;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        pending->result.try_send(error, std::move(endpoints));
      });
}

void start_given_lookup(const std::shared_ptr<PendingLookup>& pending, const std::string& host,
                        const std::string& port, const HttpLookup& lookup) {
  // The port must be numeric here, since it is built into the endpoints; std::stoul throws on text
  // such as "http", before the lookup is started.
  const auto port_number = static_cast<unsigned short>(std::stoul(port));
  lookup(host, port, [pending, port_number](std::vector<std::string> addresses) {
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code error;
    for (const auto& text : addresses) {
      const auto address = asio::ip::make_address(text, error);
      // One unparsable address fails the whole lookup: endpoints gathered before it are sent
      // along, but the receiver throws on the error first.
      if (error) break;
      endpoints.emplace_back(address, port_number);
    }
    // An empty answer carries no error of its own, so it is turned into one; otherwise the caller
    // would get a successful result with nothing to connect to.
    if (!error && endpoints.empty()) error = asio::error::host_not_found;
    pending->result.try_send(error, std::move(endpoints));
  });
}

}  // namespace

asio::awaitable<tcp::resolver::results_type> look_up_host(std::string host, std::string port,
                                                          HttpLookup lookup) {
  const auto executor = co_await asio::this_coro::executor;
  const auto pending = std::make_shared<PendingLookup>(executor);
  if (lookup)
    start_given_lookup(pending, host, port, lookup);
  else
    start_system_lookup(pending, host, port);
  boost::system::error_code error;
  // The lookup may already have finished by now; its result then waits in the channel's buffer.
  // The redirected error lets the cancellation check below run before anything is thrown.
  auto receiving = pending->result.async_receive(asio::redirect_error(asio::use_awaitable, error));
  const std::vector<tcp::endpoint> endpoints = co_await std::move(receiving);
  const auto state = co_await asio::this_coro::cancellation_state;
  // Cancelled: the system lookup runs on, its result dropped.
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  if (error) throw boost::system::system_error(error);
  co_return tcp::resolver::results_type::create(endpoints.begin(), endpoints.end(), host, port);
}

}  // namespace kelvo::platform
