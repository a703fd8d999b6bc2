#pragma once
// The argument schema (kelvo/ipc/args_schema.h) of C++ types, computed at
// compile time by the same rules the decoder applies.

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>

#include "kelvo/base/described.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/ipc/args_schema.h"
#include "kelvo/ipc/channel.h"
#include "kelvo/ipc/value_decoder.h"

namespace kelvo::ipc::detail {

template <class T>
constexpr ValueSchema make_value_schema();

template <class T>
inline constexpr ValueSchema kSchemaOf = make_value_schema<T>();

template <class Struct, class Member, Member Struct::*Pointer>
constexpr FieldSchema field_schema(const fields::Field<Struct, Member, Pointer>& field) {
  return {fields::key_of(field), !fields::may_be_absent(field),
          &kSchemaOf<typename fields::IsOptional<Member>::Value>};
}

template <fields::Described T>
constexpr auto make_fields() {
  return std::apply(
      [](const auto&... field) {
        return std::array<FieldSchema, sizeof...(field)>{field_schema(field)...};
      },
      fields::members_of<T>());
}

template <fields::Described T>
inline constexpr auto kFieldsOf = make_fields<T>();

template <class T>
constexpr ValueSchema make_value_schema() {
  if constexpr (std::is_same_v<T, bool>) {
    return {ValueKind::Boolean};
  } else if constexpr (std::is_integral_v<T>) {
    return {ValueKind::Integer, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
            static_cast<std::uint64_t>(std::numeric_limits<T>::max())};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {ValueKind::Number};
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, kelvo::SecretString> ||
                       std::is_same_v<T, Channel> || fields::NamedEnum<T>) {
    return {ValueKind::String};
  } else if constexpr (fields::IsOptional<T>::value) {
    return make_value_schema<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return {ValueKind::Array, 0, 0, &kSchemaOf<typename T::value_type>};
  } else if constexpr (IsStringMap<T>::value) {
    return {ValueKind::Map, 0, 0, &kSchemaOf<typename T::mapped_type>};
  } else if constexpr (DecodedMemberwise<T>) {
    return {ValueKind::Object, 0, 0, nullptr, kFieldsOf<T>};
  } else {
    return {ValueKind::Any};
  }
}

template <class T>
constexpr auto fields_of_param() {
  using D = std::remove_cvref_t<T>;
  if constexpr (fields::Described<D>) {
    return kFieldsOf<D>;
  } else {
    return std::array<FieldSchema, 0>{};
  }
}

template <class... Arrays>
constexpr auto concat_fields(const Arrays&... arrays) {
  std::array<FieldSchema, (std::tuple_size_v<Arrays> + ... + 0)> out{};
  [[maybe_unused]] std::size_t n = 0;
  (([&] {
     for (const auto& field : arrays) out[n++] = field;
   }()),
   ...);
  return out;
}

template <class... P>
inline constexpr auto kHandlerFields = concat_fields(fields_of_param<P>()...);

}  // namespace kelvo::ipc::detail
