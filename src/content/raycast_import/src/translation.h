#pragma once
// The pieces of a bundle read from the JSON documents.

#include "kelvo/base/json_fwd.h"
#include "kelvo/raycast_import/raycast_import.h"

namespace kelvo::raycast_import {

// A categories document; fails when it is not an object.
Expected<ImportBundle, AppError> bundle_from_x_categories(const kelvo::Json& value);
ImportBundle parse_classic(const kelvo::Json& value);
ImportBundle plain_snippets(const kelvo::Json& array);
ImportBundle plain_quicklinks(const kelvo::Json& array);
bool is_classic_config(const kelvo::Json& value);
Expected<ParseOutcome, AppError> parse_json_value(const kelvo::Json& value,
                                                  std::optional<std::string_view> password,
                                                  const ParseLimits& limits);
// The hotkey string of a hotkey object, e.g. "Shift+Super+K".
std::optional<std::string> convert_hotkey(const kelvo::Json& hotkey);

}  // namespace kelvo::raycast_import
