#pragma once
// Runs the MCP client side's coroutines to their end on a test's own
// io_context, which stays alive while a wait is parked on another thread
// (the process reactor, the HTTP client).

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace kelvo::mcp::testing {

class CoroutineRunner {
 public:
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    auto guard = boost::asio::make_work_guard(io_);
    boost::asio::co_spawn(io_, std::move(work), [&](std::exception_ptr error, T value) {
      failure = error;
      if (!error) out.emplace(std::move(value));
      guard.reset();
    });
    io_.run();
    io_.restart();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }

 private:
  boost::asio::io_context io_;
};

inline std::filesystem::path peer_script(const std::string& name) {
  return std::filesystem::path(std::getenv("KELVO_SOURCE_DIR")) / "tests/mcp/peers" / name;
}

}  // namespace kelvo::mcp::testing
