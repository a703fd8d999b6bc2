#pragma once
// The placeholders the front end offers in its picker and editors. The same
// nine entries on every call, whatever the settings or locale.

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::templating {

struct PlaceholderMetadata {
  std::string id;
  std::string label;
  std::string token;  // written between braces
  std::string description;
  std::optional<std::vector<std::string>> aliases;
};

// "aliases" is left out when there are none, never null.
void to_json(kelvo::Json& out, const PlaceholderMetadata& entry);

std::vector<PlaceholderMetadata> get_available_placeholders();

}  // namespace kelvo::templating
