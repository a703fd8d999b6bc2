#pragma once
// Where coroutine tasks run: the async runtime's workers. A task suspended on
// I/O holds no thread. A task still suspended when the runtime stops is
// destroyed, which releases everything its frame holds.

#include <utility>

#include <boost/asio/awaitable.hpp>

namespace kelvo::host {

class CoroutineSpawner {
 public:
  virtual ~CoroutineSpawner() = default;
  // Starts `task` on a worker; an exception escaping it is logged.
  virtual void spawn(boost::asio::awaitable<void> task) = 0;
};

}  // namespace kelvo::host
