#pragma once
// ipc::bind<&fn> makes a command handler of a plain function. Each parameter
// of `fn` is taken, in declared order, as:
//   - `Call&`: the call itself;
//   - a struct described by KELVO_FIELDS (kelvo/ipc/args.h): decoded from the
//     argument object;
//   - `std::shared_ptr<S>` or `S&`: the managed state of type S; when none is
//     registered the call is refused ("state not managed for field `state` …").
// The first failure is the reply and `fn` is not called. What `fn` returns
// becomes the reply: a CommandResult as it is; an Expected<T, E> as T's JSON
// (null for void) or E's error value; void as null; anything else as its
// JSON. E may be an ErrorValue, an AppError, a module error that converts into
// one (to_app_error), a classified error (HasSeverity with a message()), or a
// std::string (sent as a JSON string).
//
// A plain function that waits on disk, SQLite or a child process is declared
// in the Blocking mode ({"name", ipc::Blocking, ipc::bind<&fn>}): the router
// runs it on the blocking pool. A function returning
// boost::asio::awaitable<R> is a coroutine handler: it runs on the runtime
// and holds no thread while it waits, for work that waits on more than one
// thing (I/O and timers); it reaches blocking work only through
// host::await_blocking. A function returning ipc::NowOrLater<R>
// (kelvo/ipc/bind_coroutine.h) answers at once, on the thread the call
// arrives on, when it can tell without waiting (it must not block), and
// otherwise hands back the coroutine that will; that coroutine outlives the
// call's decoded arguments, so it takes them by value.
// Command files with coroutine handlers include kelvo/ipc/bind_coroutine.h
// instead of this file.
//
// The handler carries the schema of its arguments (kelvo/ipc/args_schema.h)
// and, when what it returns is described, the shape of its reply.
//
// Templates live here, not in command.h, so that only command files pay for
// them.

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "kelvo/base/app_error.h"
#include "kelvo/base/json.h"
#include "kelvo/ipc/args.h"
#include "kelvo/ipc/call.h"
#include "kelvo/ipc/command.h"
#include "kelvo/ipc/command_result.h"
#include "kelvo/ipc/reply_schema_of.h"
#include "kelvo/ipc/schema_of.h"

namespace boost::asio {
template <typename T, typename Executor>
class awaitable;
}

namespace kelvo::ipc {

namespace detail {

template <class F>
struct FunctionTraits;
template <class R, class... P>
struct FunctionTraits<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<boost::asio::awaitable<T, E>> : std::true_type {
  using Value = T;
};

template <class T>
struct IsNowOrLater : std::false_type {};
template <class R, class E>
struct IsNowOrLater<std::variant<R, boost::asio::awaitable<R, E>>> : std::true_type {
  using Value = R;
};

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<kelvo::Expected<T, E>> : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using Element = T;
};

template <class E>
ErrorValue to_error_value(E&& error) {
  using D = std::remove_cvref_t<E>;
  if constexpr (std::is_same_v<D, ErrorValue>) {
    return std::forward<E>(error);
  } else if constexpr (std::is_same_v<D, kelvo::AppError>) {
    return fail(error);
  } else if constexpr (std::is_same_v<D, std::string>) {
    return fail_message(std::forward<E>(error));
  } else if constexpr (requires { error.to_app_error(); }) {
    return fail(error.to_app_error());
  } else if constexpr (requires { to_app_error(error); }) {
    return fail(to_app_error(error));
  } else if constexpr (std::is_base_of_v<kelvo::HasSeverity, D>) {
    return fail(error, error.message());
  } else {
    static_assert(sizeof(D) == 0, "a command's error must convert into an error value");
  }
}

// What a handler returned, as the reply.
template <class R>
CommandResult to_result(R&& returned) {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<D, CommandResult>) {
    return std::forward<R>(returned);
  } else if constexpr (IsExpected<D>::value) {
    if (!returned) return kelvo::Unexpected(to_error_value(std::forward<R>(returned).error()));
    if constexpr (std::is_void_v<typename D::value_type>) {
      return kelvo::Json(nullptr);
    } else {
      return kelvo::Json(std::forward<R>(returned).value());
    }
  } else {
    return kelvo::Json(std::forward<R>(returned));
  }
}

// What a parameter is taken as before `fn` runs.
template <class P>
struct Param {
  using D = std::remove_cvref_t<P>;
  static constexpr bool kCall = std::is_same_v<D, Call>;
  static constexpr bool kArgs = fields::Described<D>;
  static constexpr bool kSharedState = IsSharedPtr<D>::value;
  static_assert(kCall || kArgs || kSharedState ||
                    (std::is_lvalue_reference_v<P> && std::is_class_v<D>),
                "a handler parameter is Call&, a KELVO_FIELDS struct, or a managed state");

  using Held = std::conditional_t<
      kCall, Call*,
      std::conditional_t<kArgs, D, std::conditional_t<kSharedState, D, std::shared_ptr<D>>>>;

  static kelvo::Expected<Held, ErrorValue> take(Call& call) {
    if constexpr (kCall) {
      return &call;
    } else if constexpr (kArgs) {
      return decode_args<D>(call);
    } else if constexpr (kSharedState) {
      return call.state<typename IsSharedPtr<D>::Element>("state");
    } else {
      return call.state<D>("state");
    }
  }

  static P pass(Held& held) {
    if constexpr (kCall) {
      return *held;
    } else if constexpr (kArgs || kSharedState) {
      if constexpr (std::is_lvalue_reference_v<P>) {
        return held;
      } else {
        return std::move(held);
      }
    } else {
      return *held;
    }
  }
};

template <class Params>
struct Taken;
template <class... P>
struct Taken<std::tuple<P...>> {
  using Tuple = std::tuple<typename Param<P>::Held...>;

  // Each parameter in declared order; the first failure stops.
  static kelvo::Expected<Tuple, ErrorValue> take(Call& call) {
    Tuple held;
    std::optional<ErrorValue> error;
    take_each(call, held, error, std::index_sequence_for<P...>{});
    if (error) return kelvo::Unexpected(std::move(*error));
    return held;
  }

  template <std::size_t... I>
  static void take_each(Call& call, Tuple& held, std::optional<ErrorValue>& error,
                        std::index_sequence<I...>) {
    static_cast<void>((take_one<I>(call, held, error) && ...));
  }

  template <std::size_t I>
  static bool take_one(Call& call, Tuple& held, std::optional<ErrorValue>& error) {
    using Current = std::tuple_element_t<I, std::tuple<P...>>;
    auto value = Param<Current>::take(call);
    if (!value) {
      error.emplace(std::move(value).error());
      return false;
    }
    std::get<I>(held) = std::move(value).value();
    return true;
  }

  template <auto F, std::size_t... I>
  static decltype(auto) invoke(Tuple& held, std::index_sequence<I...>) {
    return F(Param<P>::pass(std::get<I>(held))...);
  }
  template <auto F>
  static decltype(auto) invoke(Tuple& held) {
    return invoke<F>(held, std::index_sequence_for<P...>{});
  }
};

template <auto F>
using TraitsOf = FunctionTraits<decltype(F)>;

// The value a handler's reply is the JSON of: what it returns, awaits or
// answers, without the Expected around it.
template <class R>
struct RepliedValue {
  using Type = R;
};
template <class R, class E>
struct RepliedValue<boost::asio::awaitable<R, E>> : RepliedValue<R> {};
template <class R, class E>
struct RepliedValue<std::variant<R, boost::asio::awaitable<R, E>>> : RepliedValue<R> {};
template <class T, class E>
struct RepliedValue<kelvo::Expected<T, E>> : RepliedValue<T> {};

template <class Params, class Result>
struct SchemaOfHandler;
template <class... P, class Result>
struct SchemaOfHandler<std::tuple<P...>, Result> {
  static constexpr ArgsSchema value{
      kHandlerFields<P...>, (std::is_same_v<std::remove_cvref_t<P>, Call> || ...),
      reply_schema_of<std::remove_cvref_t<typename RepliedValue<Result>::Type>>()};
};

template <auto F>
inline constexpr const ArgsSchema& kArgsSchemaOf =
    SchemaOfHandler<typename TraitsOf<F>::Params, typename TraitsOf<F>::Result>::value;

template <auto F>
CommandResult run_plain(Call& call) {
  using T = Taken<typename TraitsOf<F>::Params>;
  auto held = T::take(call);
  if (!held) return kelvo::Unexpected(std::move(held).error());
  if constexpr (std::is_void_v<typename TraitsOf<F>::Result>) {
    T::template invoke<F>(*held);
    return kelvo::Json(nullptr);
  } else {
    return to_result(T::template invoke<F>(*held));
  }
}

// Defined in bind_coroutine.h.
template <auto F>
Handler coroutine_handler();
template <auto F>
Handler now_or_later_handler();

template <auto F>
struct Binder {
  operator Handler() const {
    if constexpr (IsAwaitable<typename TraitsOf<F>::Result>::value) {
      return coroutine_handler<F>().with_schema(&kArgsSchemaOf<F>);
    } else if constexpr (IsNowOrLater<typename TraitsOf<F>::Result>::value) {
      return now_or_later_handler<F>().with_schema(&kArgsSchemaOf<F>);
    } else {
      return Handler(Handler::Plain(&run_plain<F>)).with_schema(&kArgsSchemaOf<F>);
    }
  }
};

}  // namespace detail

template <auto F>
inline constexpr detail::Binder<F> bind{};

}  // namespace kelvo::ipc
