#pragma once
// The rows an agent run reads and writes: the agent itself, its chat thread
// and the thread's messages (tables agents, threads and messages of
// schema.h). Message content is stored as plain JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::agents {

struct AgentRow {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string system_prompt;
  std::string provider_id;
  std::string model_id;
  std::vector<std::string> tool_selection;
  bool silent = false;
  std::string input_source = "argument";  // "shortcodeMiss" asks for the emoji clean-up
  std::string output_action = "replaceSelection";
  bool cache_responses = false;
  std::string shortcode_trigger = ":";
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct ThreadRow {
  std::string id;
  std::string agent_id;
  std::optional<std::string> title;
  bool is_pinned = false;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

enum class MessageRole { User, Assistant, Tool };
std::string_view to_string(MessageRole role);

struct MessageRow {
  std::string id;
  std::string thread_id;
  MessageRole role = MessageRole::User;
  kelvo::Json content;
  std::int64_t created_at = 0;
  std::optional<std::string> run_id;
};

// Nothing when no agent has the id. A tool selection that is not a JSON
// array of strings reads as an empty one.
Expected<std::optional<AgentRow>, StorageError> get_agent(Connection& connection,
                                                          std::string_view id);
// Inserts or replaces the whole row.
Expected<void, StorageError> save_agent(Connection& connection, const AgentRow& agent);

Expected<std::optional<ThreadRow>, StorageError> get_thread(Connection& connection,
                                                            std::string_view id);
Expected<void, StorageError> insert_thread(Connection& connection, const ThreadRow& thread);
Expected<void, StorageError> update_thread_title(Connection& connection, std::string_view id,
                                                 std::string_view title, std::int64_t updated_at);

Expected<void, StorageError> insert_message(Connection& connection, const MessageRow& message);
// Oldest first (created_at, then insertion order). A row whose role or
// content cannot be read fails the whole call ("deserialize role: ...",
// "deserialize content: ...").
Expected<std::vector<MessageRow>, StorageError> list_messages_for_thread(
    Connection& connection, std::string_view thread_id);

}  // namespace kelvo::storage::agents
