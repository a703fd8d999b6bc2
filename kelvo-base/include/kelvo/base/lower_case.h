#pragma once
// Full Unicode lower case of outside text (invalid UTF-8 replaced first),
// the same in every locale: the root locale's mapping, final sigma included.

#include <string>
#include <string_view>

namespace kelvo {

std::string lower_case(std::string_view text);

}  // namespace kelvo
