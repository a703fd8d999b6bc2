#pragma once
// ipc::bind for coroutine handlers (functions returning
// boost::asio::awaitable<R>): the handler is taken over by the router's
// coroutine spawner; it decodes its parameters there, awaits the function
// and replies. An exception becomes the call's rejection; a coroutine torn
// down unfinished rejects the call through its Responder.

#include <exception>

#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/responder.h"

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

}  // namespace kelvo::ipc::detail
