#pragma once
// The built-in model lists of the command-line engines, used where no tool
// is asked.

#include <string_view>
#include <vector>

#include "kelvo/ai_types/model_info.h"

namespace kelvo::ai {

// The list of the kind's engine (claude, openai or google), in display
// order; empty for any other engine.
std::vector<ai_types::ModelInfo> cli_models(std::string_view kind);

}  // namespace kelvo::ai
