#pragma once
// A struct described once beside it, member by member, for every reader and
// writer of its JSON: the argument decoder of commands (kelvo/ipc/args.h),
// the document reader over the cursor (kelvo/base/fields.h) and the writer
// (kelvo/base/field_writer.h), which puts the keys in the order listed.
//
//   struct ServerConfig {
//     std::string command;
//     std::optional<std::vector<std::string>> args;
//     std::optional<std::uint32_t> timeout_ms;
//   };
//   KELVO_FIELDS(ServerConfig, command, args, timeout_ms);
//
// Each member is the camelCase key of its name (kelvo/base/camel_key.h:
// "timeoutMs"). A std::optional member may be absent or null; any other is
// required. KELVO_FIELDS and the rules after it go in the struct's namespace,
// at namespace scope, before the first reading:
//
//   KELVO_FIELDS_UNKNOWN_KEYS(ServerConfig, Skip);  // over the reader's policy
//   KELVO_FIELD_KEY(ServerConfig, command, "cmd");  // not the camelCase key
//   KELVO_FIELD_DEFAULTED(ServerConfig, command);   // may be absent: keeps its
//                                                   // initial value
//   KELVO_FIELD_NULL_DEFAULTED(ServerConfig, command);  // null keeps it too
//   KELVO_FIELD_OMITTED_WHEN_ABSENT(ServerConfig, args);  // written only
//                                                         // when present
//   KELVO_FIELD_READER(ServerConfig, args, read_args);  // the cursor's only
//   KELVO_FIELDS_ARRAY_FORM(ServerConfig);  // may also be the array of its
//                                           // members' values, to both readers
//   KELVO_ENUM_NAMES(Mode, kModeNames);  // names in the enumerators' order
//
// A type whose form no description states (a tagged union) names the
// function the argument decoder reads it with, which yields an
// Expected<T, std::string> (or a document reader's Expected<T, fields::Error>,
// whose message is taken) of a `const kelvo::Json&`; its error is the
// refusal, at the value's path:
//
//   KELVO_VALUE_READER(SearchableItem, searchable_item_from_json);
//
// A reader walks the members with members_of<T>() and asks each one's rules
// of the functions below.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "kelvo/base/camel_key.h"

namespace kelvo::fields {

enum class UnknownKeys { Refuse, Skip };

// Names one member in the rules that the macros below declare.
template <auto Pointer>
struct MemberTag {};

// One described member: its type, its pointer and the camelCase key of its name.
template <class Struct, class Member, Member Struct::*Pointer>
struct Field {
  using Owner = Struct;
  using Type = Member;
  static constexpr Member Struct::*kPointer = Pointer;
  std::string_view camel_key;
};

template <class... Fields>
struct Table {
  std::string_view name;  // "struct ServerConfig", for the type message
  std::tuple<Fields...> members;
};

template <class T>
concept Described = requires {
  kelvo_fields_of(static_cast<const T*>(nullptr));
};

template <Described T>
constexpr auto table_of() {
  return kelvo_fields_of(static_cast<const T*>(nullptr));
}

// The members in the order KELVO_FIELDS lists them, as a tuple of Field.
template <Described T>
constexpr auto members_of() {
  return table_of<T>().members;
}

template <class T>
struct IsOptional : std::false_type {
  using Value = T;
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Value = T;
};

template <class Struct, auto Pointer>
concept RenamedField = requires {
  kelvo_field_key(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
};
template <class Struct, auto Pointer>
concept DefaultedField = requires {
  kelvo_field_defaulted(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
};
template <class Struct, auto Pointer>
concept NullDefaultedField = requires {
  kelvo_field_null_defaulted(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
};
template <class Struct, auto Pointer>
concept OmittedWhenAbsent = requires {
  kelvo_field_omitted_when_absent(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
};
template <class Struct, auto Pointer>
concept ReadByItsOwn = requires {
  kelvo_field_reader(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
};

// The key the member is sent under.
template <class Struct, class Member, Member Struct::*Pointer>
constexpr std::string_view key_of(const Field<Struct, Member, Pointer>& field) {
  if constexpr (RenamedField<Struct, Pointer>) {
    return kelvo_field_key(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
  } else {
    return field.camel_key;
  }
}

// Whether an absent key keeps the member's initial value instead of being refused.
template <class Struct, class Member, Member Struct::*Pointer>
constexpr bool may_be_absent(const Field<Struct, Member, Pointer>&) {
  return IsOptional<Member>::value || DefaultedField<Struct, Pointer> ||
         NullDefaultedField<Struct, Pointer>;
}

template <Described T>
constexpr auto keys_of() {
  return std::apply(
      [](const auto&... field) {
        return std::array<std::string_view, sizeof...(field)>{key_of(field)...};
      },
      members_of<T>());
}

// The struct's own unknown-key policy, or the reader's `fallback`.
template <Described T>
constexpr UnknownKeys unknown_keys_of(UnknownKeys fallback) {
  if constexpr (requires { kelvo_unknown_keys_of(static_cast<const T*>(nullptr)); }) {
    return kelvo_unknown_keys_of(static_cast<const T*>(nullptr));
  } else {
    return fallback;
  }
}

// Whether both readers also take the struct as the array of its members'
// values in the order listed, the missing last ones as absent. The cursor
// refuses an array that ends before a required member as "invalid length".
template <class T>
concept ArrayForm = requires {
  kelvo_fields_array_form(static_cast<const T*>(nullptr));
};

template <class T>
concept ReadByItsValueReader = requires {
  kelvo_value_reader_of(static_cast<const T*>(nullptr));
};

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires {
  kelvo_enum_names_of(static_cast<const T*>(nullptr));
};

// The names of the enumerators, in their order.
template <NamedEnum E>
constexpr std::span<const std::string_view> enum_names_of() {
  return kelvo_enum_names_of(static_cast<const E*>(nullptr));
}

template <class... Fields>
constexpr Table<Fields...> make_table(std::string_view name, Fields... members) {
  return {name, {members...}};
}

}  // namespace kelvo::fields

#define KELVO_FIELDS_ENTRY(Type, name)                                  \
  ::kelvo::fields::Field<Type, decltype(Type::name), &Type::name> {     \
    ::kelvo::detail::CamelKey<::kelvo::detail::FixedName(#name)>::value \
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
    return ::kelvo::fields::make_table(                                                          \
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

#define KELVO_FIELDS_ARRAY_FORM(Type)                                                          \
  [[maybe_unused]] inline constexpr bool kelvo_fields_array_form(const Type*) { return true; } \
  static_assert(true)

#define KELVO_VALUE_READER(Type, reader)                                                        \
  [[maybe_unused]] inline constexpr auto kelvo_value_reader_of(const Type*) { return &reader; } \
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

#define KELVO_FIELD_NULL_DEFAULTED(Type, name)                       \
  [[maybe_unused]] inline constexpr bool kelvo_field_null_defaulted( \
      const Type*, ::kelvo::fields::MemberTag<&Type::name>) {        \
    return true;                                                     \
  }                                                                  \
  static_assert(true)

#define KELVO_FIELD_OMITTED_WHEN_ABSENT(Type, name)                       \
  [[maybe_unused]] inline constexpr bool kelvo_field_omitted_when_absent( \
      const Type*, ::kelvo::fields::MemberTag<&Type::name>) {             \
    return true;                                                          \
  }                                                                       \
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
