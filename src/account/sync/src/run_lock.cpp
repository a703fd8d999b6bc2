#include "run_lock.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvo::sync {

RunLock::RunLock() : channel_(std::make_unique<Channel>(boost::asio::system_executor(), 1)) {}

RunLock::~RunLock() = default;

// The channel belongs to no run's context (a run's may end first); each wait
// resumes on the waiting coroutine's own executor.
boost::asio::awaitable<void> RunLock::lock() {
  Channel* channel = channel_.get();
  boost::system::error_code error;
  auto taking = channel->async_send(boost::system::error_code{},
                                    boost::asio::redirect_error(boost::asio::use_awaitable, error));
  co_await std::move(taking);
}

void RunLock::unlock() {
  channel_->try_receive([](boost::system::error_code) {});
}

}  // namespace kelvo::sync
