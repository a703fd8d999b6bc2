#pragma once
// What the exported TypeScript declaration of a described type
// (kelvo/exported_types/exported_types.h) says that its C++ type cannot,
// stated beside its description, at namespace scope in the type's namespace:
//
//   KELVO_EXPORTED_NAME(Mode, "EditMode");  // not the struct's own name; an
//                                           // enum declared by name needs one
//   KELVO_FIELD_DOC(ServerConfig, command, "The program to start.");
//   KELVO_FIELD_TYPESCRIPT(ServerConfig, mode, "EditMode");  // the present value
//                                                            // typed more precisely
//   KELVO_ENUM_DOCS(Mode, kModeDocs);  // one per enumerator, "" for none

#include <span>
#include <string_view>

#include "kelvo/base/described.h"

namespace kelvo::fields {

template <class T>
concept ExportedByName = requires {
  kelvo_exported_name_of(static_cast<const T*>(nullptr));
};

// The declaration's name: the rule's, else the described struct's own.
template <class T>
requires ExportedByName<T> || Described<T>
constexpr std::string_view exported_name_of() {
  if constexpr (ExportedByName<T>) {
    return kelvo_exported_name_of(static_cast<const T*>(nullptr));
  } else {
    std::string_view name = table_of<T>().name;
    name.remove_prefix(std::string_view("struct ").size());
    return name;
  }
}

template <class Struct, auto Pointer>
constexpr std::string_view field_doc_of() {
  if constexpr (requires {
                  kelvo_field_doc(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
                }) {
    return kelvo_field_doc(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
  } else {
    return {};
  }
}

template <class Struct, auto Pointer>
concept TypedInTypeScript = requires {
  kelvo_field_typescript(static_cast<const Struct*>(nullptr), MemberTag<Pointer>{});
};

template <NamedEnum E>
constexpr std::span<const std::string_view> enum_docs_of() {
  if constexpr (requires { kelvo_enum_docs_of(static_cast<const E*>(nullptr)); }) {
    return kelvo_enum_docs_of(static_cast<const E*>(nullptr));
  } else {
    return {};
  }
}

}  // namespace kelvo::fields

#define KELVO_EXPORTED_NAME(Type, name)                                                    \
  [[maybe_unused]] inline constexpr std::string_view kelvo_exported_name_of(const Type*) { \
    return name;                                                                           \
  }                                                                                        \
  static_assert(true)

#define KELVO_FIELD_DOC(Type, name, doc)                              \
  [[maybe_unused]] inline constexpr std::string_view kelvo_field_doc( \
      const Type*, ::kelvo::fields::MemberTag<&Type::name>) {         \
    return doc;                                                       \
  }                                                                   \
  static_assert(true)

#define KELVO_FIELD_TYPESCRIPT(Type, name, type)                             \
  [[maybe_unused]] inline constexpr std::string_view kelvo_field_typescript( \
      const Type*, ::kelvo::fields::MemberTag<&Type::name>) {                \
    return type;                                                             \
  }                                                                          \
  static_assert(true)

#define KELVO_ENUM_DOCS(Enum, docs)                                                       \
  [[maybe_unused]] inline constexpr std::span<const std::string_view> kelvo_enum_docs_of( \
      const Enum*) {                                                                      \
    return docs;                                                                          \
  }                                                                                       \
  static_assert(true)
