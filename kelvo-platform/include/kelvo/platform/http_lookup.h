#pragma once
// A name lookup as a wait its coroutine can abandon: the system
// resolver (getaddrinfo on Asio's own thread) cannot be interrupted, so the
// coroutine waits on a channel the lookup's result is sent on, from any
// thread, and a cancellation of the coroutine ends that wait at once. A
// result that comes after is dropped.

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kelvo/platform/http_client.h"

namespace kelvo::platform {

// The host's addresses with the port, through `lookup` when set, else the
// system resolver. A name not found fails as the system resolver's does; a
// cancelled wait throws operation_aborted. Taken by value: the coroutine
// outlives the statement that calls it.
boost::asio::awaitable<boost::asio::ip::tcp::resolver::results_type> look_up_host(
    std::string host, std::string port, HttpLookup lookup);

}  // namespace kelvo::platform
