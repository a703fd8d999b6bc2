#pragma once
// The reasoning-effort levels each provider's models accept, from the model id
// (or, for OpenRouter, the model's own entry). Levels come in display order.

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::ai {

using Efforts = std::vector<std::string>;

// Empty for a model without a row of the table.
Efforts openai_reasoning_efforts(std::string_view model_id);
Efforts anthropic_reasoning_efforts(std::string_view model_id);
// `model_id` without its "models/" prefix.
Efforts gemini_reasoning_efforts(std::string_view model_id);
// From "/reasoning/supported_efforts" of the model object.
Efforts openrouter_reasoning_efforts(const kelvo::Json& model);
Efforts ollama_reasoning_efforts_from_capabilities(const std::vector<std::string>& capabilities);

}  // namespace kelvo::ai
