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
#include "kelvo/base/exported_rules.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/agents.h"

namespace kelvo::agents {

using storage::agents::AgentRow;
using storage::agents::MessageRole;
using storage::agents::MessageRow;
using storage::agents::SilentInputSource;
using storage::agents::SilentOutputAction;
using storage::agents::ThreadRow;

// The exported declarations' words on the options both agent inputs share.
inline constexpr std::string_view kToolSelectionDoc =
    "Fully qualified ids of the tools the agent may call.";
inline constexpr std::string_view kSilentDoc =
    "Optional silent-command settings (default false, \"argument\", \"replaceSelection\"): "
    "silent, inputSource and outputAction are stored whatever silent says, because the agent "
    "editor flips the toggle without re-checking the other two.";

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
KELVO_FIELDS(AgentCreateInput, name, description, system_prompt, provider_id, model_id,
             tool_selection, silent, input_source, output_action, cache_responses,
             shortcode_trigger);
KELVO_FIELD_DOC(AgentCreateInput, tool_selection, kToolSelectionDoc);
KELVO_FIELD_DOC(AgentCreateInput, silent, kSilentDoc);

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
KELVO_FIELDS(AgentUpdateInput, id, name, description, system_prompt, provider_id, model_id,
             tool_selection, silent, input_source, output_action, cache_responses,
             shortcode_trigger);
KELVO_FIELD_DOC(AgentUpdateInput, description, "Left out or null clears the stored description.");
KELVO_FIELD_DOC(AgentUpdateInput, tool_selection, kToolSelectionDoc);
KELVO_FIELD_DOC(AgentUpdateInput, silent, kSilentDoc);

struct ThreadCreateInput {
  std::string agent_id;
  std::optional<std::string> title{};
  std::optional<bool> is_pinned{};
  std::optional<std::uint64_t> retention_cap{};
};
KELVO_FIELDS(ThreadCreateInput, agent_id, title, is_pinned, retention_cap);
KELVO_FIELD_DOC(ThreadCreateInput, retention_cap,
                "Unpinned threads of all agents to keep, the new one included; 0 or left out "
                "prunes nothing.");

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
KELVO_FIELDS(MessageInsertInput, thread_id, role, content, run_id);
KELVO_FIELD_TYPESCRIPT(MessageInsertInput, content, "unknown");
KELVO_FIELD_DOC(MessageInsertInput, content, "Any JSON value, null included.");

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
