#pragma once
// The shape of a reply (kelvo/ipc/args_schema.h) whose value is a described
// struct, or vectors, string maps or optionals of one, as the description's
// writer (kelvo/base/field_writer.h) puts it: each object's keys in the order
// listed, a member left out when absent marked as not always there. Tests
// check every reply against it, so no key order needs a hand-kept list.

#include <array>
#include <tuple>

#include "kelvo/base/described.h"
#include "kelvo/ipc/args_schema.h"
#include "kelvo/ipc/value_decoder.h"

namespace kelvo::ipc::detail {

template <class T>
constexpr ValueSchema make_reply_schema();

template <class T>
inline constexpr ValueSchema kReplySchemaOf = make_reply_schema<T>();

template <class Struct, class Member, Member Struct::*Pointer>
constexpr FieldSchema reply_field(const fields::Field<Struct, Member, Pointer>& field) {
  return {fields::key_of(field), !fields::OmittedWhenAbsent<Struct, Pointer>,
          &kReplySchemaOf<typename fields::IsOptional<Member>::Value>};
}

template <fields::Described T>
constexpr auto make_reply_fields() {
  return std::apply(
      [](const auto&... field) {
        return std::array<FieldSchema, sizeof...(field)>{reply_field(field)...};
      },
      fields::members_of<T>());
}

template <fields::Described T>
inline constexpr auto kReplyFieldsOf = make_reply_fields<T>();

template <class T>
constexpr ValueSchema make_reply_schema() {
  if constexpr (fields::IsOptional<T>::value) {
    return make_reply_schema<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return {ValueKind::Array, 0, 0, &kReplySchemaOf<typename T::value_type>};
  } else if constexpr (IsStringMap<T>::value) {
    return {ValueKind::Map, 0, 0, &kReplySchemaOf<typename T::mapped_type>};
  } else if constexpr (fields::Described<T>) {
    return {ValueKind::Object, 0, 0, nullptr, kReplyFieldsOf<T>};
  } else {
    return {ValueKind::Any};
  }
}

// Whether a reply of type T holds a described struct, at its top or as the
// elements of its containers.
template <class T>
constexpr bool has_described_shape() {
  if constexpr (fields::IsOptional<T>::value || IsVector<T>::value) {
    return has_described_shape<typename T::value_type>();
  } else if constexpr (IsStringMap<T>::value) {
    return has_described_shape<typename T::mapped_type>();
  } else {
    return fields::Described<T>;
  }
}

// The reply's shape, or null when no description gives it.
template <class T>
constexpr const ValueSchema* reply_schema_of() {
  if constexpr (has_described_shape<T>()) {
    return &kReplySchemaOf<T>;
  } else {
    return nullptr;
  }
}

}  // namespace kelvo::ipc::detail
