#pragma once
// A coroutine's way to wait for an operation that reports through a
// completion callback (a write that finishes when a child has read it, say)
// without holding a thread: `start` is called with the completion, which may
// be called once from any thread; the coroutine resumes on its own executor
// with the value it was given.
//
// With a cancel step, a task started by CoroutineSpawner::spawn_cancellable
// that is cancelled while it waits here runs that step (on the task's
// strand), which must make the operation call its completion soon: stop
// what it waits for, say.
//
// As with await_blocking, co_await only the named result (g++ 12 destroys
// temporaries of a co_await expression, and non-trivial arguments of Asio's
// initiation, twice).

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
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
  std::function<void()> on_cancel;  // may be empty
};

// Holds only a pointer to the work, for the compiler fault above.
template <class R, class Executor>
struct StartCallback {
  const std::shared_ptr<CallbackWork<R, Executor>>* held;

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto state = *held;
    if (state->on_cancel && slot.is_connected())
      slot.assign([state](boost::asio::cancellation_type) { state->on_cancel(); });
    state->start([shared, state](R result) {
      boost::asio::post(state->resume_on, [shared, result = std::move(result)]() mutable {
        // The cancel step belongs to this wait only, not to the task's next one.
        boost::asio::get_associated_cancellation_slot(*shared).clear();
        std::move (*shared)(std::move(result));
      });
    });
  }
};

}  // namespace detail

template <class R>
boost::asio::awaitable<R> await_callback(std::function<void(Completion<R>)> start,
                                         std::function<void()> on_cancel = {}) {
  auto resume_on = co_await boost::asio::this_coro::executor;
  using Work = detail::CallbackWork<R, decltype(resume_on)>;
  const auto held = std::make_shared<Work>(Work{std::move(start), resume_on, std::move(on_cancel)});
  auto operation = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      detail::StartCallback<R, decltype(resume_on)>{&held}, boost::asio::use_awaitable);
  R result = co_await std::move(operation);
  co_return result;
}

}  // namespace kelvo::host
