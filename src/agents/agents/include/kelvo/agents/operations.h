#pragma once
// The checked operations behind the agent, thread and message commands, each
// on a connection its caller lends: the inputs the page sends, their trims
// and defaults, new ids and times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/agents.h"

namespace kelvo::agents {

using storage::agents::AgentRow;
using storage::agents::MessageRole;
using storage::agents::MessageRow;
using storage::agents::SilentInputSource;
using storage::agents::SilentOutputAction;
using storage::agents::ThreadRow;

struct AgentCreateInput {
  std::string name;
  std::optional<std::string> description;
  std::string system_prompt;
  std::string provider_id;
  std::string model_id;
  std::vector<std::string> tool_selection{};
  std::optional<bool> silent{};
  std::optional<SilentInputSource> input_source{};
  std::optional<SilentOutputAction> output_action{};
  std::optional<bool> cache_responses{};
  std::optional<std::string> shortcode_trigger{};
};

// An absent description clears the stored one; the other absent options
// keep theirs.
struct AgentUpdateInput {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string system_prompt;
  std::string provider_id;
  std::string model_id;
  std::vector<std::string> tool_selection{};
  std::optional<bool> silent{};
  std::optional<SilentInputSource> input_source{};
  std::optional<SilentOutputAction> output_action{};
  std::optional<bool> cache_responses{};
  std::optional<std::string> shortcode_trigger{};
};

struct ThreadCreateInput {
  std::string agent_id;
  std::optional<std::string> title{};
  std::optional<bool> is_pinned{};
  std::optional<std::uint64_t> retention_cap{};
};

// A message's content as the page sent it (null is a content like any
// other). Reading it refuses what the store could not read back, before
// anything copies it: a copy of a deeply nested value recurses.
struct MessageContent {
  kelvo::Json value;
};
// Any value the store can read back: a check, not a form, so no description.
Expected<MessageContent, std::string> read_message_content(const kelvo::Json& json);
KELVO_VALUE_READER(MessageContent, read_message_content);

struct MessageInsertInput {
  std::string thread_id;
  MessageRole role = MessageRole::User;
  MessageContent content;
  std::optional<std::string> run_id{};
};

// Name, system prompt, provider and model trimmed and checked in that order
// ("<field> must not be empty"); a new id; both times now.
Expected<AgentRow, AppError> agents_create_impl(storage::Connection& connection, const Clock& clock,
                                                const AgentCreateInput& input);
// The same checks before the agent is read ("agent <id>" when there is none).
Expected<AgentRow, AppError> agents_update_impl(storage::Connection& connection, const Clock& clock,
                                                const AgentUpdateInput& input);
// Inserts the thread, then prunes to a cap above 0 with the new thread
// active, ignoring the prune's outcome.
Expected<ThreadRow, AppError> agents_thread_create_impl(storage::Connection& connection,
                                                        const Clock& clock,
                                                        const ThreadCreateInput& input);
Expected<MessageRow, AppError> agents_message_insert_impl(storage::Connection& connection,
                                                          const Clock& clock,
                                                          const MessageInsertInput& input);
Expected<void, AppError> agents_thread_update_title_impl(storage::Connection& connection,
                                                         const Clock& clock, std::string_view id,
                                                         std::string_view title);
// Both or neither, neither blank.
Expected<void, AppError> agents_thread_set_provider_impl(
    storage::Connection& connection, std::string_view id,
    const std::optional<std::string>& provider_id, const std::optional<std::string>& model_id);

}  // namespace kelvo::agents
