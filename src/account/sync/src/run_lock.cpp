#include "run_lock.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kelvo::sync {

boost::asio::awaitable<void> RunLock::lock() {
  auto executor = co_await boost::asio::this_coro::executor;
  Channel* channel = nullptr;
  {
    std::lock_guard guard(mutex_);
    if (!channel_) channel_ = std::make_unique<Channel>(executor, 1);
    channel = channel_.get();
  }
  boost::system::error_code error;
  auto taking = channel->async_send(boost::system::error_code{},
                                    boost::asio::redirect_error(boost::asio::use_awaitable, error));
  co_await std::move(taking);
}

void RunLock::unlock() {
  std::lock_guard guard(mutex_);
  if (channel_) channel_->try_receive([](boost::system::error_code) {});
}

}  // namespace kelvo::sync
