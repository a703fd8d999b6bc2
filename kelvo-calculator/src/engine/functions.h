#pragma once
// The engine's named functions: roots, logarithms, trigonometry, rounding.

#include <optional>
#include <string_view>
#include <vector>

#include "engine/quantity.h"

namespace kelvo::calculator::engine {

bool is_function_name(std::string_view name);
Quantity call_function(std::string_view name, const std::vector<Quantity>& args,
                       const Interrupt& interrupt);
Quantity factorial(const Quantity& q, const Interrupt& interrupt);

}  // namespace kelvo::calculator::engine
