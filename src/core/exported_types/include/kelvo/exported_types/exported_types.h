#pragma once
// The catalogue of exported wire types. The application manages one; each area
// takes it from the registry and registers its types while starting up (one `add`
// per type, no logic); `write_typescript` turns the catalogue into the
// declaration file the front end's bindings come from.
//
// A described type is declared from its description (see
// described_declaration.h); only a form no description states, such as a
// tagged union, is added as an ExportedType whose variants are TypeScript
// text.

#include <mutex>
#include <string>
#include <vector>

#include "kelvo/exported_types/declaration.h"
#include "kelvo/exported_types/described_declaration.h"

namespace kelvo::exported_types {

class TypeCatalogue {
 public:
  // Adding the same declaration again changes nothing. A different declaration
  // under a known name, a name that is no identifier, or a type with both or
  // neither of fields and variants throws std::invalid_argument.
  void add(ExportedType type);
  template <fields::Described T>
  void add(Form form, std::string doc = {}) {
    add(declaration_of<T>(form, std::move(doc)));
  }
  template <fields::NamedEnum E>
  void add(std::string doc = {}) {
    add(enum_declaration_of<E>(std::move(doc)));
  }
  // In registration order.
  std::vector<ExportedType> types() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ExportedType> types_;
};

// A `.d.ts` text: one exported declaration per type, its documentation as a
// JSDoc comment above it and above each field or variant.
std::string write_typescript(const TypeCatalogue& catalogue);

}  // namespace kelvo::exported_types
