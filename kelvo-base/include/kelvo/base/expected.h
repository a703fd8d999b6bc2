/*
 * Lets a function return either its result or the reason it failed. A failing function returns an
 * Unexpected, which the converting constructors of Expected turn into their own error type, so
 * errors can pass between functions whose error types differ. The propagation macros take an
 * Expected apart, handing over the value or leaving the enclosing function with the error. Test
 * has_value() before calling value() or error(), as each requires the matching state.
 */
#pragma once
// A value or an error, in the shape of C++23 std::expected (which libstdc++ 12
// offers only to C++23 code). Only what the code base uses is provided.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvo {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// Deduces E by value: Unexpected("x") is an Unexpected<const char*>, which an Expected<T,
// std::string> still accepts.
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  // The constraints leave copies, moves and Unexpected<E> to the other constructors, even when T
  // could be built from them. State is picked by index, not type, because T and E may be the same
  // type.
  template <class U = T>
  requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::remove_cvref_t<U>, Expected>)&&(
      !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)Expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  requires std::is_constructible_v<E, const G&> Expected(const Unexpected<G>& u)
      : state_(std::in_place_index<1>, u.error()) {}
  template <class G>
  requires std::is_constructible_v<E, G&&> Expected(Unexpected<G>&& u)
      : state_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  // Refers into this object, so the result must be moved on before a temporary Expected ends.
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(state_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// Expected<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  requires std::is_constructible_v<E, const G&> Expected(const Unexpected<G>& u)
      : error_(std::in_place, u.error()) {}
  template <class G>
  requires std::is_constructible_v<E, G&&> Expected(Unexpected<G>&& u)
      : error_(std::in_place, std::move(u).error()) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value()); }

  E& error() & {
    assert(!has_value());
    return *error_;
  }
  const E& error() const& {
    assert(!has_value());
    return *error_;
  }
  E&& error() && {
    assert(!has_value());
    return std::move(*error_);
  }

 private:
  // Empty means success, so a default-constructed object has succeeded.
  std::optional<E> error_;
};

}  // namespace kelvo

// Propagation, the one way: `KELVO_TRY(auto value, expr);` declares (or, as
// `KELVO_TRY(value, expr);`, assigns) the value of the Expected `expr`, and
// `KELVO_TRY(expr);` checks an Expected<void, E>; either returns the error
// from the enclosing function, converted to its error type. Coroutines use
// KELVO_CO_TRY, which co_returns instead.
#define KELVO_TRY(...) \
  KELVO_TRY_PICK(__VA_ARGS__, KELVO_TRY_ASSIGN, KELVO_TRY_CHECK)(return, __VA_ARGS__)
#define KELVO_CO_TRY(...) \
  KELVO_TRY_PICK(__VA_ARGS__, KELVO_TRY_ASSIGN, KELVO_TRY_CHECK)(co_return, __VA_ARGS__)

// Picks the third argument: after (expr) that is KELVO_TRY_CHECK, after (decl, expr)
// KELVO_TRY_ASSIGN. A comma outside parentheses, as in f<a, b>(), counts as a separator, so such
// an expression needs its own parentheses.
#define KELVO_TRY_PICK(_1, _2, NAME, ...) NAME
#define KELVO_TRY_CONCAT_(a, b) a##b
#define KELVO_TRY_CONCAT(a, b) KELVO_TRY_CONCAT_(a, b)
#define KELVO_TRY_TEMP KELVO_TRY_CONCAT(kelvo_try_, __COUNTER__)
// The error is moved out even when expr names a variable.
#define KELVO_TRY_CHECK(ret, expr)                                                       \
  do {                                                                                   \
    auto&& kelvo_try_result = (expr);                                                    \
    if (!kelvo_try_result) ret ::kelvo::Unexpected(std::move(kelvo_try_result).error()); \
  } while (false)
// Passing KELVO_TRY_TEMP as an argument expands __COUNTER__ once, so all uses of temp below share
// one name while each KELVO_TRY gets its own.
#define KELVO_TRY_ASSIGN(ret, decl, expr) KELVO_TRY_ASSIGN_(ret, decl, expr, KELVO_TRY_TEMP)
// Left as bare statements so that decl lands in the caller's scope; it therefore cannot be the
// body of an if without braces.
#define KELVO_TRY_ASSIGN_(ret, decl, expr, temp)               \
  auto&& temp = (expr);                                        \
  if (!temp) ret ::kelvo::Unexpected(std::move(temp).error()); \
  decl = std::move(temp).value()
