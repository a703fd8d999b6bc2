#pragma once
// Icon values that search items and rows carry: the icon model of the icon
// services. Resolving a raw icon into a display-ready one lives with them.

#include <string>

#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/icons/icon_model.h"

namespace kelvo::search {

// An icon as a manifest or a runtime registration writes it.
using ManifestIcon = icons::ManifestIcon;

// The icon model's reader, its fault as the error text rather than thrown.
Expected<ManifestIcon, std::string> manifest_icon_from_json(const kelvo::Json& value);

// The display-ready icon of a result row, tagged by "kind".
using ResolvedIcon = icons::ResolvedIcon;

}  // namespace kelvo::search
