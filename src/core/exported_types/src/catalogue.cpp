/*
 * Keeps the exported declarations in registration order and refuses conflicting ones. add checks
 * name and shape before taking the mutex, then compares the type with one already held under that
 * name. types returns a copy, so its caller can walk the list without the lock.
 */
#include <algorithm>
#include <stdexcept>

#include "kelvo/exported_types/exported_types.h"

namespace kelvo::exported_types {
namespace {

// Accepts ASCII only: "_id2" passes, while "2d" and an empty name do not.
bool is_identifier(const std::string& name) {
  auto starts = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
  };
  auto continues = [&](char c) { return starts(c) || (c >= '0' && c <= '9'); };
  return !name.empty() && starts(name.front()) &&
         std::all_of(name.begin() + 1, name.end(), continues);
}

}  // namespace

void TypeCatalogue::add(ExportedType type) {
  if (!is_identifier(type.name))
    throw std::invalid_argument("exported type name is not an identifier: " + type.name);
  // The two sides are equal when both lists are empty or both are filled, and either case is
  // refused.
  if (type.fields.empty() == type.variants.empty())
    throw std::invalid_argument("exported type needs fields or variants: " + type.name);
  std::lock_guard lock(mutex_);
  auto known = std::find_if(types_.begin(), types_.end(),
                            [&](const ExportedType& held) { return held.name == type.name; });
  if (known == types_.end()) {
    types_.push_back(std::move(type));
  } else if (!(*known == type)) {
    throw std::invalid_argument("exported type registered twice differently: " + type.name);
  }
}

std::vector<ExportedType> TypeCatalogue::types() const {
  std::lock_guard lock(mutex_);
  return types_;
}

}  // namespace kelvo::exported_types
