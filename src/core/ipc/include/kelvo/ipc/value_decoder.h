#pragma once
// Strict decoding of an argument's value into its C++ type, at every depth:
// numbers are range-checked and never rounded or wrapped, strings, booleans,
// arrays and objects must be exactly that, and the elements of vectors, maps
// and pairs (an array of two), optionals and the members of nested described
// structs are decoded by the same rules. A failure names what was found,
// what was expected and, below the top level, where: "invalid value: 300,
// expected an integer from 0 to 255 at contents[0]". Structs are those KELVO_FIELDS describes
// (kelvo/base/described.h): their keys, optional and defaulted members,
// enumerations by name and unknown-key policy (by default unknown keys are
// ignored). A type whose form no description states names a value reader of
// its own (KELVO_VALUE_READER); any other type is a compile error, so that no
// refusal carries the JSON library's exception text.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/base/secret_string.h"

namespace kelvo::ipc::detail {

// The reason for refusing `value`, or nothing when it fits.
std::optional<std::string> integer_mismatch(const kelvo::Json& value, std::int64_t min,
                                            std::uint64_t max);
std::optional<std::string> number_mismatch(const kelvo::Json& value);
// "invalid type: <found>, expected <expected>".
std::string type_mismatch(const kelvo::Json& value, std::string_view expected);
std::string missing_key_reason(std::string_view command, std::string_view key);
// "unknown field `x`, expected one of `a`, `b`" and "unknown variant `x`, …",
// as the document reader words them.
std::string unknown_field_reason(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant_reason(std::string_view name, std::span<const std::string_view> names);
// "invalid length 7, expected struct Note with 6 elements".
std::string length_reason(std::size_t length, std::string_view name, std::size_t most);

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

// A described struct the decoder reads member by member.
template <class T>
concept DecodedMemberwise = fields::Described<T>;

template <class T>
inline constexpr bool kUndecodable = false;

// Where the value being decoded sits, from its top-level argument's key.
struct DecodeScope {
  std::string_view command;
  std::string path;
  std::size_t top_length;

  DecodeScope(std::string_view command, std::string_view key)
      : command(command), path(key), top_length(key.size()) {}

  std::string refuse(std::string reason) const {
    if (path.size() > top_length) reason += " at " + path;
    return reason;
  }
};

template <class T>
kelvo::Expected<T, std::string> decode_value(const kelvo::Json& value, DecodeScope& scope);

// Fills the members of a described struct from `object`, stopping at the
// first member that fails.
template <DecodedMemberwise T>
kelvo::Expected<T, std::string> decode_described(const kelvo::Json& object, DecodeScope& scope) {
  if constexpr (fields::unknown_keys_of<T>(fields::UnknownKeys::Skip) ==
                fields::UnknownKeys::Refuse) {
    static constexpr auto kKeys = fields::keys_of<T>();
    for (const auto& [key, value] : object.items()) {
      if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end())
        return kelvo::Unexpected(scope.refuse(unknown_field_reason(key, kKeys)));
    }
  }
  T out{};
  std::optional<std::string> error;
  const auto decode_member = [&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    using Member = typename Field::Type;
    static_assert(!fields::ReadByItsOwn<T, Field::kPointer>,
                  "a member with a reader of its own is read by the document reader only");
    const std::string_view key = fields::key_of(field);
    const auto found = object.find(key);
    const bool absent = found == object.end() || found->is_null();
    if constexpr (fields::IsOptional<Member>::value ||
                  fields::NullDefaultedField<T, Field::kPointer>) {
      if (absent) return true;
    } else if (found == object.end()) {
      if constexpr (fields::DefaultedField<T, Field::kPointer>) return true;
      error = scope.refuse(missing_key_reason(scope.command, key));
      return false;
    }
    using Decoded = typename fields::IsOptional<Member>::Value;
    const auto saved = scope.path.size();
    scope.path += '.';
    scope.path += key;
    auto decoded = decode_value<Decoded>(*found, scope);
    scope.path.resize(saved);
    if (!decoded) {
      error = std::move(decoded).error();
      return false;
    }
    out.*Field::kPointer = std::move(*decoded);
    return true;
  };
  std::apply([&](const auto&... field) { static_cast<void>((decode_member(field) && ...)); },
             fields::members_of<T>());
  if (error) return kelvo::Unexpected(std::move(*error));
  return out;
}

template <class T>
kelvo::Expected<T, std::string> decode_value(const kelvo::Json& value, DecodeScope& scope) {
  using Refusal = kelvo::Unexpected<std::string>;
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return Refusal(scope.refuse(type_mismatch(value, "a boolean")));
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (auto mismatch =
            integer_mismatch(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()))
      return Refusal(scope.refuse(std::move(*mismatch)));
    return value.get<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (auto mismatch = number_mismatch(value)) return Refusal(scope.refuse(std::move(*mismatch)));
    return value.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return Refusal(scope.refuse(type_mismatch(value, "a string")));
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, kelvo::SecretString>) {
    if (!value.is_string()) return Refusal(scope.refuse(type_mismatch(value, "a string")));
    return kelvo::SecretString(value.get_ref<const std::string&>());
  } else if constexpr (std::is_same_v<T, kelvo::Json>) {
    return value;
  } else if constexpr (fields::ReadByItsValueReader<T>) {
    auto read = kelvo_value_reader_of(static_cast<const T*>(nullptr))(value);
    if (read) return std::move(*read);
    // A document reader's error (kelvo::fields::Error) gives its message.
    if constexpr (requires { read.error().message; })
      return Refusal(scope.refuse(std::move(read).error().message));
    else
      return Refusal(scope.refuse(std::move(read).error()));
  } else if constexpr (fields::NamedEnum<T>) {
    if (!value.is_string()) return Refusal(scope.refuse(type_mismatch(value, "a string")));
    const auto names = fields::enum_names_of<T>();
    const auto& name = value.get_ref<const std::string&>();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return Refusal(scope.refuse(unknown_variant_reason(name, names)));
    return static_cast<T>(found - names.begin());
  } else if constexpr (fields::IsOptional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = decode_value<typename T::value_type>(value, scope);
    if (!inner) return Refusal(std::move(inner).error());
    return T(std::move(*inner));
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) return Refusal(scope.refuse(type_mismatch(value, "an array")));
    T out;
    out.reserve(value.size());
    const auto saved = scope.path.size();
    for (std::size_t i = 0; i < value.size(); ++i) {
      scope.path += '[' + std::to_string(i) + ']';
      auto element = decode_value<typename T::value_type>(value[i], scope);
      scope.path.resize(saved);
      if (!element) return Refusal(std::move(element).error());
      out.push_back(std::move(*element));
    }
    return out;
  } else if constexpr (IsPair<T>::value) {
    if (!value.is_array()) return Refusal(scope.refuse(type_mismatch(value, "a tuple of size 2")));
    if (value.size() != 2)
      return Refusal(scope.refuse("invalid length " + std::to_string(value.size()) +
                                  ", expected a tuple of size 2"));
    const auto saved = scope.path.size();
    scope.path += "[0]";
    auto first = decode_value<typename T::first_type>(value[0], scope);
    scope.path.resize(saved);
    if (!first) return Refusal(std::move(first).error());
    scope.path += "[1]";
    auto second = decode_value<typename T::second_type>(value[1], scope);
    scope.path.resize(saved);
    if (!second) return Refusal(std::move(second).error());
    return T(std::move(*first), std::move(*second));
  } else if constexpr (IsStringMap<T>::value) {
    if (!value.is_object()) return Refusal(scope.refuse(type_mismatch(value, "an object")));
    T out;
    const auto saved = scope.path.size();
    for (const auto& [key, member] : value.items()) {
      scope.path += '.';
      scope.path += key;
      auto element = decode_value<typename T::mapped_type>(member, scope);
      scope.path.resize(saved);
      if (!element) return Refusal(std::move(element).error());
      out.emplace(key, std::move(*element));
    }
    return out;
  } else if constexpr (DecodedMemberwise<T>) {
    if constexpr (fields::ArrayForm<T>) {
      if (value.is_array()) {
        static constexpr auto kKeys = fields::keys_of<T>();
        if (value.size() > kKeys.size())
          return Refusal(
              scope.refuse(length_reason(value.size(), fields::table_of<T>().name, kKeys.size())));
        auto object = kelvo::Json::object();
        for (std::size_t i = 0; i < value.size(); ++i) object[std::string(kKeys[i])] = value[i];
        return decode_described<T>(object, scope);
      }
    }
    if (!value.is_object()) return Refusal(scope.refuse(type_mismatch(value, "an object")));
    return decode_described<T>(value, scope);
  } else {
    static_assert(kUndecodable<T>,
                  "an argument's value is described (KELVO_FIELDS, KELVO_ENUM_NAMES) or names "
                  "its value reader (KELVO_VALUE_READER)");
  }
}

}  // namespace kelvo::ipc::detail
