#pragma once
// The token budget a reasoning effort buys where a provider wants a number
// (Gemini 2.5, Anthropic): 1024 for "minimal" and "low", 8192 for "medium",
// 24576 for any other word.

#include <cstdint>
#include <string_view>

namespace kelvo::ai_providers::requests {

std::uint32_t thinking_budget(std::string_view effort);

}  // namespace kelvo::ai_providers::requests
