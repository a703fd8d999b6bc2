#pragma once
// The history of one run: a thread's rows in the messages table (each push
// written at once, the history read back before every turn) or, for a
// silent run, a list in memory that is discarded with the run.

#include <string>
#include <variant>
#include <vector>

#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/tool_call.h"
#include "kelvo/base/app_error.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json.h"
#include "kelvo/storage/agents.h"

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::agent_runner {

class Conversation {
 public:
  static Conversation persisted(const storage::DataStore& store, std::string thread_id,
                                std::string run_id, const Clock& clock);
  static Conversation in_memory(std::vector<ai_types::ChatMessage> messages, const Clock& clock);

  // False, recording nothing, when all three are empty.
  Expected<bool, AppError> push_assistant(std::string text,
                                          std::vector<ai_types::ToolCall> tool_calls,
                                          std::vector<kelvo::Json> provider_context);
  Expected<void, AppError> push_tool_result(std::string tool_call_id, kelvo::Json output);
  Expected<std::vector<ai_types::ChatMessage>, AppError> messages() const;

 private:
  struct Persisted {
    const storage::DataStore* store;
    std::string thread_id;
    std::string run_id;
  };
  struct InMemory {
    std::vector<ai_types::ChatMessage> messages;
  };
  Conversation(std::variant<Persisted, InMemory> form, const Clock& clock)
      : form_(std::move(form)), clock_(&clock) {}

  std::variant<Persisted, InMemory> form_;
  const Clock* clock_;
};

// A stored row as a provider-ready message; malformed content reads as
// absent or empty parts, never as a failure.
ai_types::ChatMessage row_to_chat_message(const storage::agents::MessageRow& row);

// Adjacent plain messages of one role ("user" or "assistant"; no tool calls
// or provider context on either) merge, their texts joined by a blank line.
std::vector<ai_types::ChatMessage> coalesce_consecutive_messages(
    std::vector<ai_types::ChatMessage> messages);

// Providers refuse a history in which a tool call has no result (a run
// cancelled or failed among its tools, a crash). Each such call gets, in the
// request only, the result {"error":"tool call did not complete"} right after
// the results that did arrive.
std::vector<ai_types::ChatMessage> complete_dangling_tool_calls(
    std::vector<ai_types::ChatMessage> messages);

}  // namespace kelvo::agent_runner
