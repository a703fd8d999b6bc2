#pragma once
// Full Unicode lower case of outside text (invalid UTF-8 replaced first).

#include <string>
#include <string_view>

namespace kelvo::extension_permissions {

std::string lower_case(std::string_view text);

}  // namespace kelvo::extension_permissions
