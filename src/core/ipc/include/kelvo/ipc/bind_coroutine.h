#pragma once
// ipc::bind for coroutine handlers (functions returning
// boost::asio::awaitable<R>): the handler is taken over by the router's
// coroutine spawner; it decodes its parameters there, awaits the function
// and replies. An exception becomes the call's rejection; a coroutine torn
// down unfinished rejects the call through its Responder.
//
// A NowOrLater handler is called on the thread the call arrives on: a value
// is the reply at once, with no thread hand-over; a coroutine is awaited on
// the spawner as above.

#include <exception>
#include <variant>

#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/responder.h"

namespace kelvo::ipc {

// The answer itself, or the coroutine that finds it.
template <class R>
using NowOrLater = std::variant<R, boost::asio::awaitable<R>>;

}  // namespace kelvo::ipc

namespace kelvo::ipc::detail {

template <auto F>
boost::asio::awaitable<void> run_coroutine(std::shared_ptr<Responder> responder) {
  using T = Taken<typename TraitsOf<F>::Params>;
  CommandResult result = kelvo::Json(nullptr);
  try {
    auto held = T::take(responder->call());
    if (!held) {
      result = kelvo::Unexpected(std::move(held).error());
    } else if constexpr (std::is_void_v<
                             typename IsAwaitable<typename TraitsOf<F>::Result>::Value>) {
      co_await T::template invoke<F>(*held);
    } else {
      result = to_result(co_await T::template invoke<F>(*held));
    }
  } catch (...) {
    result = kelvo::Unexpected(failure_of(responder->command(), std::current_exception()));
  }
  responder->reply(std::move(result));
}

template <auto F>
Handler coroutine_handler() {
  return Handler::deferred([](std::shared_ptr<Responder> responder) {
    auto* spawner = responder->coroutines();
    if (spawner == nullptr)
      throw std::logic_error("no coroutine runtime for command " + responder->command());
    spawner->spawn(run_coroutine<F>(std::move(responder)));
  });
}

template <class R>
boost::asio::awaitable<void> reply_when_done(boost::asio::awaitable<R> pending,
                                             std::shared_ptr<Responder> responder) {
  CommandResult result = kelvo::Json(nullptr);
  try {
    result = to_result(co_await std::move(pending));
  } catch (...) {
    result = kelvo::Unexpected(failure_of(responder->command(), std::current_exception()));
  }
  responder->reply(std::move(result));
}

template <auto F>
Handler now_or_later_handler() {
  return Handler::deferred([](std::shared_ptr<Responder> responder) {
    using T = Taken<typename TraitsOf<F>::Params>;
    using R = typename IsNowOrLater<typename TraitsOf<F>::Result>::Value;
    auto held = T::take(responder->call());
    if (!held) return responder->reply(kelvo::Unexpected(std::move(held).error()));
    auto answer = T::template invoke<F>(*held);
    if (auto* now = std::get_if<R>(&answer)) return responder->reply(to_result(std::move(*now)));
    auto* spawner = responder->coroutines();
    if (spawner == nullptr)
      throw std::logic_error("no coroutine runtime for command " + responder->command());
    auto later = std::get<boost::asio::awaitable<R>>(std::move(answer));
    spawner->spawn(reply_when_done<R>(std::move(later), std::move(responder)));
  });
}

}  // namespace kelvo::ipc::detail
