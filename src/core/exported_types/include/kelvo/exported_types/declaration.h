#pragma once
// One exported declaration as the catalogue holds it and the TypeScript
// writer writes it.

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

}  // namespace kelvo::exported_types
