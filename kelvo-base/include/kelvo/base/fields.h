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
// the document's limit allows, and enumerations named by KELVO_ENUM_NAMES.
// A repeated key is refused, anywhere (inside kelvo::Json members too,
// unless the options keep the last); unknown keys are refused unless the
// options or the struct's own policy skip them. The first fault ends the
// reading, naming the path of the value ("commands[2].mode"), its line and
// column. KELVO_FIELDS and the rules after it go in the struct's namespace,
// at namespace scope, before the first reading:
//
//   KELVO_FIELDS_UNKNOWN_KEYS(ServerConfig, Skip);  // over the options' policy
//   KELVO_FIELD_KEY(ServerConfig, command, "cmd");  // not the camelCase key
//   KELVO_FIELD_DEFAULTED(ServerConfig, command);   // may be absent: keeps its
//                                                   // initial value
//   KELVO_FIELD_READER(ServerConfig, args, read_args);
//   KELVO_ENUM_NAMES(Mode, kModeNames);  // names in the enumerators' order
//
// A member with a reader of its own is read by
// `read_args(JsonCursor&, const Options&)`, which yields its value (the value
// inside a std::optional, which null leaves absent as ever).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kelvo/base/camel_key.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo {
class JsonCursor;
}

namespace kelvo::fields {

enum class UnknownKeys { Refuse, Skip };

struct Options {
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  // How deeply objects and arrays may nest; the document's own is level 1.
  int max_depth = 127;
  // A struct may also be written as the array of its members' values, in
  // the order KELVO_FIELDS lists them.
  bool struct_arrays = false;
  // kelvo::Json members keep the last of a repeated key, as a plain JSON
  // parser would, instead of refusing it.
  bool json_keeps_last_repeat = false;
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

// Reads the value at the cursor into `out`, for a reader that drives the
// cursor itself: a member's own reader, a document that words its errors
// its own way.
template <class T>
void read_at(JsonCursor& cursor, const Options& options, T& out);

// Names one member in the rules that the macros below declare.
template <auto Pointer>
struct MemberTag {};

}  // namespace kelvo::fields

#define KELVO_FIELDS_ENTRY(Type, name)                                      \
  ::kelvo::fields::detail::Field<Type, decltype(Type::name), &Type::name> { \
    ::kelvo::detail::CamelKey<::kelvo::detail::FixedName(#name)>::value     \
  }

// One entry per member, up to 32.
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
#define KELVO_FIELDS_25(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_24(T, __VA_ARGS__)
#define KELVO_FIELDS_26(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_25(T, __VA_ARGS__)
#define KELVO_FIELDS_27(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_26(T, __VA_ARGS__)
#define KELVO_FIELDS_28(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_27(T, __VA_ARGS__)
#define KELVO_FIELDS_29(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_28(T, __VA_ARGS__)
#define KELVO_FIELDS_30(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_29(T, __VA_ARGS__)
#define KELVO_FIELDS_31(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_30(T, __VA_ARGS__)
#define KELVO_FIELDS_32(T, a, ...) KELVO_FIELDS_ENTRY(T, a), KELVO_FIELDS_31(T, __VA_ARGS__)
#define KELVO_FIELDS_COUNT(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                           _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30,  \
                           _31, _32, N, ...)                                                      \
  KELVO_FIELDS_##N
#define KELVO_FIELDS_EXPAND(x) x

#define KELVO_FIELDS(Type, ...)                                                                  \
  [[maybe_unused]] inline constexpr auto kelvo_fields_of(const Type*) {                          \
    return ::kelvo::fields::detail::make_table(                                                  \
        "struct " #Type,                                                                         \
        KELVO_FIELDS_EXPAND(KELVO_FIELDS_COUNT(                                                  \
            __VA_ARGS__, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, \
            14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)(Type, __VA_ARGS__)));                 \
  }                                                                                              \
  static_assert(true)

#define KELVO_FIELDS_UNKNOWN_KEYS(Type, policy)                                         \
  [[maybe_unused]] inline constexpr ::kelvo::fields::UnknownKeys kelvo_unknown_keys_of( \
      const Type*) {                                                                    \
    return ::kelvo::fields::UnknownKeys::policy;                                        \
  }                                                                                     \
  static_assert(true)

#define KELVO_FIELD_KEY(Type, name, key)                              \
  [[maybe_unused]] inline constexpr std::string_view kelvo_field_key( \
      const Type*, ::kelvo::fields::MemberTag<&Type::name>) {         \
    return key;                                                       \
  }                                                                   \
  static_assert(true)

#define KELVO_FIELD_DEFAULTED(Type, name)                       \
  [[maybe_unused]] inline constexpr bool kelvo_field_defaulted( \
      const Type*, ::kelvo::fields::MemberTag<&Type::name>) {   \
    return true;                                                \
  }                                                             \
  static_assert(true)

#define KELVO_FIELD_READER(Type, name, reader)                \
  [[maybe_unused]] inline constexpr auto kelvo_field_reader(  \
      const Type*, ::kelvo::fields::MemberTag<&Type::name>) { \
    return &reader;                                           \
  }                                                           \
  static_assert(true)

#define KELVO_ENUM_NAMES(Enum, names)                                                      \
  [[maybe_unused]] inline constexpr std::span<const std::string_view> kelvo_enum_names_of( \
      const Enum*) {                                                                       \
    return names;                                                                          \
  }                                                                                        \
  static_assert(true)

// The reading itself.
#include "kelvo/base/field_reader.h"
