#pragma once
// The HTTP client of http_client.h as a coroutine for the async runtime: the
// same checks, limits and time-out, without holding a thread while it waits.

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "kelvo/platform/http_client.h"

namespace kelvo::platform {

boost::asio::awaitable<kelvo::Expected<HttpResponse, HttpError>> http_send_async(
    HttpRequest request);

}  // namespace kelvo::platform
