#include "kelvo/agents/lifecycle.h"

#include <algorithm>
#include <functional>

#include "kelvo/base/utf8.h"
#include "kelvo/base/uuid.h"
#include "kelvo/storage/connection.h"

namespace kelvo::agents {

namespace storage_agents = storage::agents;

const std::string_view kAssistantPrompt =
    "You are Kelvo Assistant, a friendly and helpful AI built into the Kelvo launcher. Help the "
    "user with quick questions, explanations, drafting, summarizing, and general "
    "thinking-through. Be concise, accurate, and direct. If you don't know something, say so. "
    "Use Markdown for code and lists when it improves clarity.";

const std::string_view kGrammarPrompt =
    "You rewrite English text with corrected grammar, spelling, and phrasing.\n"
    "Preserve the original tone, voice, language, register, and formatting.\n"
    "\n"
    "Output rules:\n"
    "- Output the corrected text only. Match the input's length \u2014 a short\n"
    "  input gets a short output, a long input gets a long output.\n"
    "- No preamble. No explanation. No alternatives. No quotation marks\n"
    "  around the output. No \"Here is...\" or \"Sure, ...\".\n"
    "- If the input is already correct, output it unchanged.\n"
    "\n"
    "Examples:\n"
    "\n"
    "Input: the cat sit on mat\n"
    "Output: The cat sits on the mat.\n"
    "\n"
    "Input: i recieved you're message yesterday and ill respond asap\n"
    "Output: I received your message yesterday and I'll respond ASAP.\n"
    "\n"
    "Input: We was going too the store wen it started raining\n"
    "Output: We were going to the store when it started raining.\n"
    "\n"
    "Input: This is a perfectly fine sentence already.\n"
    "Output: This is a perfectly fine sentence already.\n"
    "\n"
    "Now correct the user's next message the same way.";

const std::string_view kEmojiPrompt =
    "You are an inline emoji resolver. The user just typed a {trigger}shortcode{trigger} pattern "
    "that did not match any known shortcode. Call the emoji_find tool with the inner word as the "
    "description. Reply with exactly one emoji character if confident, or empty string if not. "
    "No prose, no quotes.";

namespace {

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

// Runs `work` in one write transaction: the look-up and the insert of a seed
// see the same table, so a second seed finds the first one's row.
Expected<AgentRow, AppError> under_write_lock(
    storage::Connection& connection,
    const std::function<Expected<AgentRow, AppError>(storage::Connection&)>& work) {
  if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun)
    return Unexpected(AppError::database(begun.error().display()));
  auto result = work(connection);
  if (!result) {
    static_cast<void>(connection.execute_batch("ROLLBACK"));
    return result;
  }
  if (auto committed = connection.execute_batch("COMMIT"); !committed) {
    static_cast<void>(connection.execute_batch("ROLLBACK"));
    return Unexpected(AppError::database(committed.error().display()));
  }
  return result;
}

Expected<std::optional<AgentRow>, AppError> first_agent_where(
    storage::Connection& connection, const std::function<bool(const AgentRow&)>& wanted) {
  auto agents = storage_agents::list_agents(connection);
  if (!agents) return Unexpected(agents.error().to_app_error());
  const auto found = std::find_if(agents->begin(), agents->end(), wanted);
  if (found == agents->end()) return std::optional<AgentRow>{};
  return std::optional<AgentRow>{std::move(*found)};
}

AgentRow built_in(std::string id, std::string_view name, std::string_view description,
                  std::string_view prompt, std::string_view provider_id, std::string_view model_id,
                  std::int64_t now) {
  AgentRow agent;
  agent.id = std::move(id);
  agent.name = name;
  agent.description = std::string(description);
  agent.system_prompt = prompt;
  agent.provider_id = provider_id;
  agent.model_id = model_id;
  agent.created_at = now;
  agent.updated_at = now;
  return agent;
}

Expected<AgentRow, AppError> inserted(storage::Connection& connection, AgentRow agent) {
  if (auto done = storage_agents::insert_agent(connection, agent); !done)
    return Unexpected(done.error().to_app_error());
  return agent;
}

}  // namespace

std::int64_t now_ms(const Clock& clock) { return std::max<std::int64_t>(0, clock.wall_millis()); }

Expected<void, AppError> validate_provider_model(std::string_view provider_id,
                                                 std::string_view model_id) {
  if (is_blank(provider_id))
    return Unexpected(AppError::validation("provider_id must not be empty"));
  if (is_blank(model_id)) return Unexpected(AppError::validation("model_id must not be empty"));
  return {};
}

Expected<AgentRow, AppError> upsert_default_agent(
    storage::Connection& connection, const Clock& clock,
    const std::optional<std::string>& default_agent_id, std::string_view provider_id,
    std::string_view model_id) {
  if (auto valid = validate_provider_model(provider_id, model_id); !valid)
    return Unexpected(std::move(valid).error());
  return under_write_lock(
      connection, [&](storage::Connection& held) -> Expected<AgentRow, AppError> {
        std::optional<AgentRow> target;
        if (default_agent_id && !is_blank(*default_agent_id)) {
          auto found = storage_agents::get_agent(held, *default_agent_id);
          if (!found) return Unexpected(found.error().to_app_error());
          target = std::move(*found);
        }
        if (!target) {
          auto named = first_agent_where(
              held, [](const AgentRow& agent) { return agent.name == kDefaultAgentName; });
          if (!named) return Unexpected(std::move(named).error());
          target = std::move(*named);
        }
        const auto now = now_ms(clock);
        if (!target)
          return inserted(held,
                          built_in(new_uuid_v4(), kDefaultAgentName,
                                   "Your built-in AI assistant. Editable from the Agents view.",
                                   kAssistantPrompt, provider_id, model_id, now));
        target->provider_id = provider_id;
        target->model_id = model_id;
        target->updated_at = now;
        if (auto done = storage_agents::update_agent(held, *target); !done)
          return Unexpected(done.error().to_app_error());
        return std::move(*target);
      });
}

Expected<AgentRow, AppError> seed_grammar_fix_agent(storage::Connection& connection,
                                                    const Clock& clock,
                                                    std::string_view provider_id,
                                                    std::string_view model_id) {
  if (auto valid = validate_provider_model(provider_id, model_id); !valid)
    return Unexpected(std::move(valid).error());
  return under_write_lock(
      connection, [&](storage::Connection& held) -> Expected<AgentRow, AppError> {
        auto found = first_agent_where(held, [](const AgentRow& agent) {
          return agent.id == kGrammarFixId || agent.name == kGrammarFixName;
        });
        if (!found) return Unexpected(std::move(found).error());
        if (*found) return std::move(**found);
        auto agent =
            built_in(std::string(kGrammarFixId), kGrammarFixName,
                     "Silent agent: replace selected text with the grammar-corrected version.",
                     kGrammarPrompt, provider_id, model_id, now_ms(clock));
        agent.silent = true;
        agent.input_source = SilentInputSource::Selection;
        return inserted(held, std::move(agent));
      });
}

Expected<AgentRow, AppError> seed_emoji_fallback_agent(storage::Connection& connection,
                                                       const Clock& clock,
                                                       std::string_view provider_id,
                                                       std::string_view model_id) {
  if (auto valid = validate_provider_model(provider_id, model_id); !valid)
    return Unexpected(std::move(valid).error());
  return under_write_lock(
      connection, [&](storage::Connection& held) -> Expected<AgentRow, AppError> {
        auto found = first_agent_where(
            held, [](const AgentRow& agent) { return agent.name == kEmojiFallbackName; });
        if (!found) return Unexpected(std::move(found).error());
        if (*found) return std::move(**found);
        auto agent = built_in(new_uuid_v4(), kEmojiFallbackName,
                              "Resolves unknown :shortcode: patterns to a single emoji. Triggered "
                              "automatically on shortcode-miss events.",
                              kEmojiPrompt, provider_id, model_id, now_ms(clock));
        agent.tool_selection = {"org.kelvo.emoji:emoji_find"};
        agent.silent = true;
        agent.cache_responses = true;
        agent.output_action = SilentOutputAction::Paste;
        agent.input_source = SilentInputSource::ShortcodeMiss;
        return inserted(held, std::move(agent));
      });
}

}  // namespace kelvo::agents
