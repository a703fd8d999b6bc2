#pragma once
// A coroutine's way to wait for an operation that reports through a
// completion callback (a write that finishes when a child has read it, say)
// without holding a thread: `start` is called with the completion, which may
// be called once from any thread; the coroutine resumes on its own executor
// with the value it was given.
//
// As with await_blocking, co_await only the named result (g++ 12 destroys
// temporaries of a co_await expression, and non-trivial arguments of Asio's
// initiation, twice).

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>

namespace kelvo::host {

template <class R>
using Completion = std::function<void(R)>;

namespace detail {

template <class R, class Executor>
struct CallbackWork {
  std::function<void(Completion<R>)> start;
  Executor resume_on;
};

// Holds only a pointer to the work, for the compiler fault above.
template <class R, class Executor>
struct StartCallback {
  const std::shared_ptr<CallbackWork<R, Executor>>* held;

  template <class Handler>
  void operator()(Handler handler) const {
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto state = *held;
    state->start([shared, state](R result) {
      boost::asio::post(state->resume_on, [shared, result = std::move(result)]() mutable {
        std::move (*shared)(std::move(result));
      });
    });
  }
};

}  // namespace detail

template <class R>
boost::asio::awaitable<R> await_callback(std::function<void(Completion<R>)> start) {
  auto resume_on = co_await boost::asio::this_coro::executor;
  using Work = detail::CallbackWork<R, decltype(resume_on)>;
  const auto held = std::make_shared<Work>(Work{std::move(start), resume_on});
  auto operation = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      detail::StartCallback<R, decltype(resume_on)>{&held}, boost::asio::use_awaitable);
  R result = co_await std::move(operation);
  co_return result;
}

}  // namespace kelvo::host
