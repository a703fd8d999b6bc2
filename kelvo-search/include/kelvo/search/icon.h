#pragma once
// Icon values that search items and rows carry: the icon model of the icon
// services. Resolving a raw icon into a display-ready one lives with them.

#include <string>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/icons/icon_model.h"

namespace kelvo::search {

// An icon as a manifest or a runtime registration writes it.
using ManifestIcon = icons::ManifestIcon;

// The icon model's reader, its fault as the error text rather than thrown.
Expected<ManifestIcon, std::string> manifest_icon_from_json(const kelvo::Json& value);

}  // namespace kelvo::search

namespace kelvo::icons {
// An argument's icon is read by it: a string or an object of several forms,
// which no description states.
KELVO_VALUE_READER(ManifestIcon, ::kelvo::search::manifest_icon_from_json);
}  // namespace kelvo::icons

namespace kelvo::search {

// The display-ready icon of a result row, tagged by "kind".
using ResolvedIcon = icons::ResolvedIcon;

}  // namespace kelvo::search
