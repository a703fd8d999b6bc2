#pragma once
// A coroutine's way to run blocking work (SQLite, files, child processes) on
// the blocking pool without holding its worker: the work runs there, and the
// coroutine resumes on its own executor with the work's result. An exception
// the work throws becomes `on_exception(error)`, a value of the same type;
// work that answers an Expected<T, AppError> may name a `BlockingTask`
// instead, or leave that out, and an exception becomes an AppError of kind
// "unknown" with its text.
//
// A command whose whole body is blocking work needs no coroutine: it is a
// plain function declared in the binder's Blocking mode. This is for
// coroutines that also wait on something else.
//
// g++ 12 destroys temporaries of a co_await expression, and non-trivial
// arguments of Asio's initiation, twice. So callers co_await only named
// objects (`auto pending = await_blocking(...); co_await std::move(pending);`),
// and nothing outside kelvo-host calls async_initiate (scripts/lint refuses it).

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/host/ipc_message.h"

namespace kelvo::host {

namespace detail {

template <class R, class Executor>
struct BlockingWork {
  TaskExecutor& pool;
  Executor resume_on;
  std::function<R()> work;
  std::function<R(const std::exception&)> on_exception;
};

// Holds only a pointer to the work, for the compiler fault above.
template <class R, class Executor>
struct StartBlocking {
  const std::shared_ptr<BlockingWork<R, Executor>>* held;

  template <class Handler>
  void operator()(Handler handler) const {
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto state = *held;
    state->pool.post([shared, state]() mutable {
      R result = [&]() -> R {
        try {
          return state->work();
        } catch (const std::exception& e) {
          return state->on_exception(e);
        }
      }();
      boost::asio::post(state->resume_on, [shared, result = std::move(result)]() mutable {
        std::move (*shared)(std::move(result));
      });
    });
  }
};

}  // namespace detail

template <class F, class OnException, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> await_blocking(TaskExecutor& pool, F work, OnException on_exception) {
  auto resume_on = co_await boost::asio::this_coro::executor;
  using Work = detail::BlockingWork<R, decltype(resume_on)>;
  const auto held =
      std::make_shared<Work>(Work{pool, resume_on, std::move(work), std::move(on_exception)});
  auto operation = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      detail::StartBlocking<R, decltype(resume_on)>{&held}, boost::asio::use_awaitable);
  R result = co_await std::move(operation);
  co_return result;
}

namespace detail {
template <class R>
struct AppErrorAnswer : std::false_type {};
template <class T>
struct AppErrorAnswer<kelvo::Expected<T, kelvo::AppError>> : std::true_type {};
}  // namespace detail

// The error an exception of named work becomes: `error("<name> task failed:
// <what>")`, or `error("<what>")` for work without a name. The name is a
// literal: it is read when the work fails.
struct BlockingTask {
  std::string_view name;
  kelvo::AppError (*error)(std::string) = &kelvo::AppError::other;

  kelvo::AppError failure(const std::exception& e) const {
    if (name.empty()) return error(e.what());
    return error(std::string(name) + " task failed: " + e.what());
  }
};

template <class F, class R = std::invoke_result_t<F&>>
requires detail::AppErrorAnswer<R>::value boost::asio::awaitable<R> await_blocking(
    TaskExecutor& pool, BlockingTask task, F work) {
  return await_blocking(pool, std::move(work), [task](const std::exception& e) -> R {
    return kelvo::Unexpected(task.failure(e));
  });
}

template <class F, class R = std::invoke_result_t<F&>>
requires detail::AppErrorAnswer<R>::value boost::asio::awaitable<R> await_blocking(
    TaskExecutor& pool, F work) {
  return await_blocking(pool, BlockingTask{}, std::move(work));
}

}  // namespace kelvo::host
