#include <stdexcept>
#include <utility>

#include "builtin_catalog_text.h"
#include "kelvo/runtimes/catalog.h"

namespace kelvo::runtimes {

const RuntimeCatalog& builtin_catalog() {
  static const RuntimeCatalog catalog = [] {
    auto parsed = parse_catalog(builtin_catalog_text());
    // The text is part of the build: a failure is a defect, not a condition.
    if (!parsed) throw std::logic_error("bundled runtimes/catalog.fallback.json must parse");
    return std::move(*parsed);
  }();
  return catalog;
}

std::vector<std::string> known_names() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : builtin_catalog().runtimes) names.push_back(name);
  return names;  // the map keeps them in byte order
}

bool is_known_runtime(std::string_view name) {
  return builtin_catalog().runtimes.contains(std::string(name));
}

}  // namespace kelvo::runtimes
