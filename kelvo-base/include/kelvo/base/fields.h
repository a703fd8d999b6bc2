#pragma once
// A JSON document read into a struct described once beside it, the document
// twin of KELVO_ARGS:
//
//   struct ServerConfig {
//     std::string command;
//     std::optional<std::vector<std::string>> args;
//     std::optional<std::uint32_t> timeout_ms;
//   };
//   KELVO_FIELDS(ServerConfig, command, args, timeout_ms);
//
//   kelvo::Expected<ServerConfig, kelvo::fields::Error> config =
//       kelvo::fields::read<ServerConfig>(text);  // or read_parsed(json_value)
//
// Each member is the camelCase key of its name (kelvo/base/camel_key.h:
// "timeoutMs"). A std::optional member may be absent or null; any other is
// required. Members may be std::string, bool, any integer type (read
// strictly: no fraction or exponent, and within the type's range), double,
// kelvo::Json (any value, kept; include kelvo/base/json.h), std::vector,
// std::map<std::string, T> and other described structs, nested to any depth
// the document's limit allows. A repeated key is always refused, anywhere;
// unknown keys are refused unless the options skip them. The first fault
// ends the reading, naming the path of the value ("commands[2].mode"), its
// line and column. KELVO_FIELDS goes in the struct's namespace, at namespace
// scope.

#include <cstddef>
#include <string>
#include <string_view>

#include "kelvo/base/camel_key.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::fields {

enum class UnknownKeys { Refuse, Skip };

struct Options {
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  // How deeply objects and arrays may nest; the document's own is level 1.
  int max_depth = 127;
  // A struct may also be written as the array of its members' values, in
  // the order KELVO_FIELDS lists them.
  bool struct_arrays = false;
};

struct Error {
  std::string path;  // "" for the document itself
  std::string message;
  std::size_t line = 0;  // 0 when the document came parsed: it has no lines
  std::size_t column = 0;

  // "commands[2].mode: invalid type: integer `1`, expected a string at line
  // 4 column 14".
  std::string text() const;
};

// Reads the document in `text`, whose type T is described by KELVO_FIELDS.
template <class T>
Expected<T, Error> read(std::string_view text, const Options& options = {});

// The same for a value that came parsed (from IPC), whose repeated keys are
// gone already; its errors name no line.
template <class T>
Expected<T, Error> read_parsed(const kelvo::Json& value, const Options& options = {});

}  // namespace kelvo::fields

#define KELVO_FIELDS_ENTRY(Type, name)                                               \
  ::kelvo::fields::detail::Field<Type, decltype(Type::name)> {                       \
    ::kelvo::detail::CamelKey<::kelvo::detail::FixedName(#name)>::value, &Type::name \
  }

// One entry per member, up to 24.
#define KELVO_FIELDS_1(T, a) KELVO_FIELDS_ENTRY(T, a)
#define KELVO_FIELDS_2(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_1(T, __VA_ARGS__)
#define KELVO_FIELDS_3(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_2(T, __VA_ARGS__)
#define KELVO_FIELDS_4(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_3(T, __VA_ARGS__)
#define KELVO_FIELDS_5(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_4(T, __VA_ARGS__)
#define KELVO_FIELDS_6(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_5(T, __VA_ARGS__)
#define KELVO_FIELDS_7(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_6(T, __VA_ARGS__)
#define KELVO_FIELDS_8(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_7(T, __VA_ARGS__)
#define KELVO_FIELDS_9(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_8(T, __VA_ARGS__)
#define KELVO_FIELDS_10(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_9(T, __VA_ARGS__)
#define KELVO_FIELDS_11(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_10(T, __VA_ARGS__)
#define KELVO_FIELDS_12(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_11(T, __VA_ARGS__)
#define KELVO_FIELDS_13(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_12(T, __VA_ARGS__)
#define KELVO_FIELDS_14(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_13(T, __VA_ARGS__)
#define KELVO_FIELDS_15(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_14(T, __VA_ARGS__)
#define KELVO_FIELDS_16(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_15(T, __VA_ARGS__)
#define KELVO_FIELDS_17(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_16(T, __VA_ARGS__)
#define KELVO_FIELDS_18(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_17(T, __VA_ARGS__)
#define KELVO_FIELDS_19(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_18(T, __VA_ARGS__)
#define KELVO_FIELDS_20(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_19(T, __VA_ARGS__)
#define KELVO_FIELDS_21(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_20(T, __VA_ARGS__)
#define KELVO_FIELDS_22(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_21(T, __VA_ARGS__)
#define KELVO_FIELDS_23(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_22(T, __VA_ARGS__)
#define KELVO_FIELDS_24(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_23(T, __VA_ARGS__)
#define KELVO_FIELDS_COUNT(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                           _17, _18, _19, _20, _21, _22, _23, _24, N, ...)                        \
  KELVO_FIELDS_##N
#define KELVO_FIELDS_EXPAND(x) x

#define KELVO_FIELDS(Type, ...)                                                                   \
  [[maybe_unused]] inline constexpr auto kelvo_fields_of(const Type*) {                           \
    return ::kelvo::fields::detail::make_table(                                                   \
        "struct " #Type, KELVO_FIELDS_EXPAND(KELVO_FIELDS_COUNT(                                  \
                             __VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, \
                             10, 9, 8, 7, 6, 5, 4, 3, 2, 1)(Type, __VA_ARGS__)));                 \
  }                                                                                               \
  static_assert(true)

// The reading itself.
#include "kelvo/base/field_reader.h"
