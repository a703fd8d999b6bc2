#pragma once
// The exported declaration of a type from its description
// (kelvo/base/described.h) and the rules beside it (kelvo/base/exported_rules.h).
// A member is typed by its C++ type: std::string is string, a number number,
// bool boolean, kelvo::Json unknown, std::vector<T> T[], a std::map from
// std::string Record<string, T>, a described member or an enum with an
// exported name that name, another named enum the union of its names, and a
// std::optional "T | null".

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/exported_types/declaration.h"

namespace kelvo::exported_types {

// Which side of the wire a described type's declaration shows: what the core
// writes (every key present, an absent value null, but for the keys omitted
// when absent) or what it reads (a key that may be absent is optional).
enum class Form { Written, Read };

namespace detail {

template <class T>
struct VectorOf {
  using Element = void;
};
template <class T>
struct VectorOf<std::vector<T>> {
  using Element = T;
};

template <class T>
struct TextMapOf {
  using Value = void;
};
template <class T>
struct TextMapOf<std::map<std::string, T>> {
  using Value = T;
};

template <class T>
std::string typescript_of() {
  using Element = typename VectorOf<T>::Element;
  using MapValue = typename TextMapOf<T>::Value;
  if constexpr (fields::IsOptional<T>::value) {
    return typescript_of<typename fields::IsOptional<T>::Value>() + " | null";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, kelvo::Json>) {
    return "unknown";
  } else if constexpr (!std::is_void_v<Element>) {
    return typescript_of<Element>() + "[]";
  } else if constexpr (!std::is_void_v<MapValue>) {
    return "Record<string, " + typescript_of<MapValue>() + ">";
  } else if constexpr (fields::ExportedByName<T> || fields::Described<T>) {
    return std::string(fields::exported_name_of<T>());
  } else {
    static_assert(fields::NamedEnum<T>, "no TypeScript type for this member");
    std::string names;
    for (auto name : fields::enum_names_of<T>())
      names += (names.empty() ? "\"" : " | \"") + std::string(name) + "\"";
    return names;
  }
}

template <class Struct, class Member, Member Struct::*Pointer>
ExportedField field_of(const fields::Field<Struct, Member, Pointer>& field, Form form) {
  std::string type;
  if constexpr (fields::TypedInTypeScript<Struct, Pointer>) {
    type =
        kelvo_field_typescript(static_cast<const Struct*>(nullptr), fields::MemberTag<Pointer>{});
  } else {
    type = typescript_of<typename fields::IsOptional<Member>::Value>();
  }
  constexpr bool kOmittedWhenAbsent = fields::OmittedWhenAbsent<Struct, Pointer>;
  const bool written_only_when_present = form == Form::Written && kOmittedWhenAbsent;
  if (fields::IsOptional<Member>::value && !written_only_when_present) type += " | null";
  return {.key = std::string(fields::key_of(field)),
          .type = std::move(type),
          .doc = std::string(fields::field_doc_of<Struct, Pointer>()),
          .optional = form == Form::Read ? fields::may_be_absent(field) : kOmittedWhenAbsent};
}

}  // namespace detail

// An object type with one field per described member, in the order listed.
template <fields::Described T>
ExportedType declaration_of(Form form, std::string doc) {
  ExportedType type{.name = std::string(fields::exported_name_of<T>()), .doc = std::move(doc)};
  std::apply(
      [&](const auto&... field) { (type.fields.push_back(detail::field_of(field, form)), ...); },
      fields::members_of<T>());
  return type;
}

// The union of the enumerators' names, each with its documentation.
// g++ 12 places this false positive (GCC bug 105329) at the function's closing brace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
template <fields::NamedEnum E>
ExportedType enum_declaration_of(std::string doc) {
  ExportedType type{.name = std::string(fields::exported_name_of<E>()), .doc = std::move(doc)};
  const auto names = fields::enum_names_of<E>();
  const auto docs = fields::enum_docs_of<E>();
  for (std::size_t i = 0; i < names.size(); ++i)
    type.variants.push_back({.type = "\"" + std::string(names[i]) + "\"",
                             .doc = i < docs.size() ? std::string(docs[i]) : std::string()});
  return type;
}
#pragma GCC diagnostic pop

}  // namespace kelvo::exported_types
