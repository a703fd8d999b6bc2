#pragma once
// The built-in agents (the default assistant and the two silent ones) and
// how they come to be: each seed looks up and inserts under one write lock,
// so concurrent seeds make one agent and none fails on the key.

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/agents.h"

namespace kelvo::agents {

using storage::agents::AgentRow;
using storage::agents::SilentInputSource;
using storage::agents::SilentOutputAction;

inline constexpr std::string_view kDefaultAgentName = "Kelvo Assistant";
inline constexpr std::string_view kGrammarFixId = "grammar-fix";
inline constexpr std::string_view kGrammarFixName = "Grammar Fix";
inline constexpr std::string_view kEmojiFallbackName = "Inline Emoji Fallback";
extern const std::string_view kAssistantPrompt;
extern const std::string_view kGrammarPrompt;
extern const std::string_view kEmojiPrompt;

// The clock in whole milliseconds; 0 before the epoch.
std::int64_t now_ms(const Clock& clock);

// "provider_id must not be empty", then "model_id must not be empty".
Expected<void, AppError> validate_provider_model(std::string_view provider_id,
                                                 std::string_view model_id);

// The agent with the default id (when given and not blank), else the oldest
// named "Kelvo Assistant", pointed at the provider and model; else a new
// default assistant on them.
Expected<AgentRow, AppError> upsert_default_agent(
    storage::Connection& connection, const Clock& clock,
    const std::optional<std::string>& default_agent_id, std::string_view provider_id,
    std::string_view model_id);
// The oldest agent with the id "grammar-fix" or the name "Grammar Fix",
// untouched; else a new one.
Expected<AgentRow, AppError> seed_grammar_fix_agent(storage::Connection& connection,
                                                    const Clock& clock,
                                                    std::string_view provider_id,
                                                    std::string_view model_id);
// The oldest agent named "Inline Emoji Fallback", untouched; else a new one.
Expected<AgentRow, AppError> seed_emoji_fallback_agent(storage::Connection& connection,
                                                       const Clock& clock,
                                                       std::string_view provider_id,
                                                       std::string_view model_id);

}  // namespace kelvo::agents
