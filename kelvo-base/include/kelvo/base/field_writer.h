#pragma once
// A struct described by KELVO_FIELDS (kelvo/base/described.h) written as the
// JSON object its description gives: each member under its key, in the order
// listed, so the order a reader sees is the order a reviewer reads beside the
// type. The type's writer is one line in its source file:
//
//   KELVO_FIELDS_TO_JSON(ServerConfig);  // void to_json(kelvo::Json&, const ServerConfig&)
//
// An absent std::optional member is written as null, or left out where the
// description says KELVO_FIELD_OMITTED_WHEN_ABSENT. Enumerations named by
// KELVO_ENUM_NAMES are written by name. A member whose type has a to_json of
// its own is written by it; a described member type without one is written
// from its description.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"

namespace kelvo::fields {

namespace detail {

template <class T>
struct IsWrittenVector : std::false_type {};
template <class T>
struct IsWrittenVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsWrittenTextMap : std::false_type {};
template <class T>
struct IsWrittenTextMap<std::map<std::string, T>> : std::true_type {};

template <class T>
concept HasOwnWriter = requires(kelvo::Json& out, const T& value) {
  to_json(out, value);
};

template <class T>
kelvo::Json written(const T& value);

template <Described T>
void write_members(kelvo::Json& out, const T& value) {
  out = kelvo::Json::object();
  // Room for every member at once: a list of many records grows no object.
  out.get_ref<kelvo::Json::object_t&>().reserve(std::tuple_size_v<decltype(members_of<T>())>);
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using Field = std::remove_cvref_t<decltype(field)>;
              const auto& member = value.*Field::kPointer;
              if constexpr (OmittedWhenAbsent<typename Field::Owner, Field::kPointer>) {
                if (!member) return;
              }
              out[std::string(key_of(field))] = written(member);
            }(),
            ...);
      },
      members_of<T>());
}

template <class T>
kelvo::Json written(const T& value) {
  if constexpr (NamedEnum<T>) {
    return kelvo::Json(std::string(enum_names_of<T>()[static_cast<std::size_t>(value)]));
  } else if constexpr (IsOptional<T>::value) {
    return value ? written(*value) : kelvo::Json(nullptr);
  } else if constexpr (IsWrittenVector<T>::value && !std::is_same_v<T, std::vector<bool>>) {
    kelvo::Json out = kelvo::Json::array();
    out.get_ref<kelvo::Json::array_t&>().reserve(value.size());
    for (const auto& element : value) out.push_back(written(element));
    return out;
  } else if constexpr (IsWrittenTextMap<T>::value) {
    kelvo::Json out = kelvo::Json::object();
    for (const auto& [key, element] : value) out[key] = written(element);
    return out;
  } else if constexpr (Described<T> && !HasOwnWriter<T>) {
    kelvo::Json out;
    write_members(out, value);
    return out;
  } else {
    return kelvo::Json(value);
  }
}

}  // namespace detail

// Writes `value` into `out` from its description.
template <Described T>
void write(kelvo::Json& out, const T& value) {
  detail::write_members(out, value);
}

}  // namespace kelvo::fields

#define KELVO_FIELDS_TO_JSON(Type)                                                            \
  void to_json(::kelvo::Json& out, const Type& value) { ::kelvo::fields::write(out, value); } \
  static_assert(true)
