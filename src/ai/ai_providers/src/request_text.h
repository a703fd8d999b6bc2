#pragma once
// Small rules every request builder shares.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/ai_types/chat_params.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::ai_providers::requests {

// Empty or only Unicode white space.
bool is_blank(std::string_view text);

// "Bearer " and the key, built in a buffer of the final size: growing one
// would free a block with the key's bytes still in it.
std::string bearer(std::string_view key);

// The base address with every trailing '/' removed, the endpoint path appended.
std::string endpoint_url(std::string_view base, std::string_view path);

// The turn's system prompt when it is to be sent (present and not blank),
// untrimmed.
const std::string* sendable_system_prompt(const ai_types::ChatParams& params);

// The turn offers at least one tool.
bool offers_tools(const ai_types::ChatParams& params);

// A tool call's arguments where a provider wants them as a string: the
// compact JSON text of the input, keys sorted like the rest of the body.
std::string arguments_text(const kelvo::Json& input);

}  // namespace kelvo::ai_providers::requests
