#pragma once
// The rules a command must keep before it can be registered: the id of a
// dynamic command, the argument list of any command and its "requireAnyOf".
// Each answers the first broken rule as plain text; callers add context.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/extension_manifest/declarations.h"

namespace kelvo::dynamic_commands {

using Violation = std::optional<std::string>;

Violation validate_dynamic_id(std::string_view id);
Violation validate_arguments(const std::vector<extension_manifest::CommandArgument>& arguments);
Violation validate_require_any_of(
    const std::vector<std::string>& names,
    const std::vector<extension_manifest::CommandArgument>& arguments);

}  // namespace kelvo::dynamic_commands
