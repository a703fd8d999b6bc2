/*
 * KELVO_ARGS generates a constexpr function, kelvo_ipc_args_fields, returning a tuple with one
 * Field per listed member, in the order given. fields_of calls it with a null pointer to the
 * struct, and argument-dependent lookup finds it, so the macro belongs after the complete struct,
 * in the same namespace.
 */
#pragma once
// A struct described member by member for the argument decoder and its
// schema (KELVO_ARGS, see kelvo/ipc/args.h): the camelCase key of each
// member (kelvo/base/camel_key.h), at compile time.

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelvo/base/camel_key.h"

namespace kelvo::ipc::detail {

template <class Struct, class Member>
struct Field {
  std::string_view key;
  Member Struct::*member;
};

// Value is the type to decode once optionality is stripped: double for both double and
// std::optional<double>. A const or reference-qualified optional matches the primary template and
// counts as not optional.
template <class T>
struct IsOptional : std::false_type {
  using Value = T;
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Value = T;
};

// The null pointer only carries the type for lookup. Since it converts to a base pointer, a struct
// publicly derived from a described one also satisfies this, with the base's fields.
template <class T>
concept DescribedArgs = requires {
  kelvo_ipc_args_fields(static_cast<const T*>(nullptr));
};

template <DescribedArgs T>
constexpr auto fields_of() {
  return kelvo_ipc_args_fields(static_cast<const T*>(nullptr));
}

}  // namespace kelvo::ipc::detail

#define KELVO_ARGS_FIELD(Type, name)                                                 \
  ::kelvo::ipc::detail::Field<Type, decltype(Type::name)> {                          \
    ::kelvo::detail::CamelKey<::kelvo::detail::FixedName(#name)>::value, &Type::name \
  }

// One entry per member, up to 16.
#define KELVO_ARGS_1(T, a) KELVO_ARGS_FIELD(T, a)
#define KELVO_ARGS_2(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_1(T, __VA_ARGS__)
#define KELVO_ARGS_3(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_2(T, __VA_ARGS__)
#define KELVO_ARGS_4(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_3(T, __VA_ARGS__)
#define KELVO_ARGS_5(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_4(T, __VA_ARGS__)
#define KELVO_ARGS_6(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_5(T, __VA_ARGS__)
#define KELVO_ARGS_7(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_6(T, __VA_ARGS__)
#define KELVO_ARGS_8(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_7(T, __VA_ARGS__)
#define KELVO_ARGS_9(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_8(T, __VA_ARGS__)
#define KELVO_ARGS_10(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_9(T, __VA_ARGS__)
#define KELVO_ARGS_11(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_10(T, __VA_ARGS__)
#define KELVO_ARGS_12(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_11(T, __VA_ARGS__)
#define KELVO_ARGS_13(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_12(T, __VA_ARGS__)
#define KELVO_ARGS_14(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_13(T, __VA_ARGS__)
#define KELVO_ARGS_15(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_14(T, __VA_ARGS__)
#define KELVO_ARGS_16(T, a, ...) KELVO_ARGS_FIELD(T, a), KELVO_ARGS_15(T, __VA_ARGS__)
// The members push the descending numbers right until N lands on their count: with three, they
// fill _1 to _3, 16 down to 4 fill the rest, and N is 3, selecting KELVO_ARGS_3.
#define KELVO_ARGS_COUNT(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, \
                         ...)                                                                      \
  KELVO_ARGS_##N
#define KELVO_ARGS_EXPAND(x) x

// KELVO_ARGS_EXPAND forces another scan, for preprocessors that pass __VA_ARGS__ on as a single
// argument. The closing static_assert takes the semicolon written after the macro.
#define KELVO_ARGS(Type, ...)                                                                     \
  [[maybe_unused]] inline constexpr auto kelvo_ipc_args_fields(const Type*) {                     \
    return std::make_tuple(KELVO_ARGS_EXPAND(KELVO_ARGS_COUNT(                                    \
        __VA_ARGS__, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)(Type, __VA_ARGS__))); \
  }                                                                                               \
  static_assert(true)
