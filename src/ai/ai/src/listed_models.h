#pragma once
// The models of a provider's decoded listing reply, per kind.

#include <string_view>
#include <vector>

#include "kelvo/ai_types/ai_error.h"
#include "kelvo/ai_types/model_info.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::ai {

// A reply without its model array is an empty list; elements without a
// string id are skipped. Fails only for a kind that lists no models.
Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError> parse_provider_models(
    std::string_view kind, const kelvo::Json& reply);

// A label that is absent falls back to the id.
ai_types::ModelInfo model(std::string id, std::optional<std::string> label,
                          std::optional<std::vector<std::string>> efforts);

ai_types::AiError unknown_provider(std::string_view kind);

}  // namespace kelvo::ai
