#pragma once
// The extensions shipped with the program: their manifest texts, compiled
// in, and the records made from them once per process.

#include <span>
#include <string_view>
#include <vector>

#include "kelvo/extension_discovery/record.h"

namespace kelvo::extension_discovery {

struct BuiltinManifest {
  std::string_view id;
  std::string_view text;
};

// In table order.
std::span<const BuiltinManifest> builtin_manifests();

// A copy of the records, parsed and icon-resolved on first use; a text that
// does not parse is logged and left out.
std::vector<ExtensionRecord> get_builtin_records();

}  // namespace kelvo::extension_discovery
