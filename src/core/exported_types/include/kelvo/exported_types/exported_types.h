#pragma once
// The catalogue of exported wire types. The application manages one; each area
// takes it from the registry and registers its types while starting up (one `add`
// per type, no logic); `write_typescript` turns the catalogue into the
// declaration file the front end's bindings come from.
//
// Shapes are TypeScript type expressions written by the registering area, so
// the catalogue stays free of any area's headers.

#include <mutex>
#include <string>
#include <vector>

namespace kelvo::exported_types {

struct ExportedField {
  std::string key;       // the wire key, e.g. "fileId"
  std::string type;      // a TypeScript type expression, e.g. "FileHit[]"
  std::string doc = {};  // may be empty
  bool optional = false;

  friend bool operator==(const ExportedField&, const ExportedField&) = default;
};

struct ExportedVariant {
  std::string type;      // a TypeScript type expression, e.g. "\"point\""
  std::string doc = {};  // may be empty

  friend bool operator==(const ExportedVariant&, const ExportedVariant&) = default;
};

// An object type when `fields` is set, else the union of `variants`.
struct ExportedType {
  std::string name;  // a TypeScript identifier
  std::string doc = {};
  std::vector<ExportedField> fields = {};
  std::vector<ExportedVariant> variants = {};

  friend bool operator==(const ExportedType&, const ExportedType&) = default;
};

class TypeCatalogue {
 public:
  // Adding the same declaration again changes nothing. A different declaration
  // under a known name, a name that is no identifier, or a type with both or
  // neither of fields and variants throws std::invalid_argument.
  void add(ExportedType type);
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
