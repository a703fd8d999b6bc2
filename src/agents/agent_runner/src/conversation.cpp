/*
 * Keeps the message history of a run, either as rows of a stored thread or as a list in memory,
 * behind the same push and read methods. The stored form writes each message as JSON content and
 * row_to_chat_message decodes it again on reading, so the keys used by both sides must stay the
 * same. Two free functions then reshape a history: one joins neighbouring messages of the same
 * role, the other gives each unanswered tool call an error result.
 */
#include "conversation.h"

#include <exception>
#include <set>

#include "kelvo/base/uuid.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::agent_runner {

namespace {

// All or nothing: one element that cannot be read discards the whole list. An empty array still
// gives an engaged, empty vector, so callers must test for emptiness as well as presence.
std::optional<std::vector<ai_types::ToolCall>> decode_tool_use(const kelvo::Json& content) {
  if (!content.is_object()) return std::nullopt;
  const auto found = content.find("toolUse");
  if (found == content.end() || !found->is_array()) return std::nullopt;
  std::vector<ai_types::ToolCall> calls;
  for (const auto& element : *found) {
    auto call = ai_types::read_tool_call(element);
    if (!call) return std::nullopt;
    calls.push_back(std::move(*call));
  }
  return calls;
}

// Walks nested keys and gives null as soon as a level is not an object or lacks the key. The
// pointer returned leads into content and is valid only as long as content is.
const kelvo::Json* at_pointer(const kelvo::Json& content, std::initializer_list<const char*> path) {
  const kelvo::Json* at = &content;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    const auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

// A message with tool calls or provider context must stay whole, because joining copies text alone
// and would lose them.
bool is_plain(const ai_types::ChatMessage& message) {
  return (!message.tool_calls || message.tool_calls->empty()) &&
         (!message.provider_context || message.provider_context->empty());
}

}  // namespace

Conversation Conversation::persisted(const storage::DataStore& store, std::string thread_id,
                                     std::string run_id, const Clock& clock) {
  // Only the store's address is kept, so the store must outlive the conversation.
  return Conversation(Persisted{&store, std::move(thread_id), std::move(run_id)}, clock);
}

Conversation Conversation::in_memory(std::vector<ai_types::ChatMessage> messages,
                                     const Clock& clock) {
  return Conversation(InMemory{std::move(messages)}, clock);
}

Expected<bool, AppError> Conversation::push_assistant(std::string text,
                                                      std::vector<ai_types::ToolCall> tool_calls,
                                                      std::vector<kelvo::Json> provider_context) {
  // A turn with nothing in it is not recorded, and false tells the caller so; an error is reserved
  // for a failed conversion or write.
  if (text.empty() && tool_calls.empty() && provider_context.empty()) return false;
  const auto id = new_uuid_v4();
  const auto now = clock_->wall_millis();
  if (auto* memory = std::get_if<InMemory>(&form_)) {
    ai_types::ChatMessage message{
        .id = id, .role = "assistant", .content = std::move(text), .timestamp = now};
    // Left absent when empty, matching what a stored row without the key gives on reading.
    if (!tool_calls.empty()) message.tool_calls = std::move(tool_calls);
    if (!provider_context.empty()) message.provider_context = std::move(provider_context);
    memory->messages.push_back(std::move(message));
    return true;
  }
  const auto& stored = std::get<Persisted>(form_);
  storage::agents::MessageRow row{.id = id,
                                  .thread_id = stored.thread_id,
                                  .role = storage::agents::MessageRole::Assistant,
                                  .content = kelvo::Json::object(),
                                  .created_at = now,
                                  .run_id = stored.run_id};
  row.content["text"] = std::move(text);
  if (!tool_calls.empty()) {
    // Converting a call to JSON may throw; the exception becomes an AppError here, before anything
    // has been written to the store.
    try {
      kelvo::Json calls = kelvo::Json::array();
      for (const auto& call : tool_calls) calls.push_back(call);
      row.content["toolUse"] = std::move(calls);
    } catch (const std::exception& error) {
      return Unexpected(AppError::other(error.what()));
    }
  }
  if (!provider_context.empty()) row.content["providerContext"] = std::move(provider_context);
  auto written = storage::on_connection(*stored.store, [&](storage::Connection& connection) {
    return storage::agents::insert_message(connection, row);
  });
  if (!written) return Unexpected(std::move(written).error());
  return true;
}

Expected<void, AppError> Conversation::push_tool_result(std::string tool_call_id,
                                                        kelvo::Json output) {
  const auto id = new_uuid_v4();
  const auto now = clock_->wall_millis();
  if (auto* memory = std::get_if<InMemory>(&form_)) {
    memory->messages.push_back(ai_types::ChatMessage{.id = id,
                                                     .role = "tool",
                                                     .content = output.dump(),
                                                     .timestamp = now,
                                                     .tool_call_id = std::move(tool_call_id)});
    return {};
  }
  const auto& stored = std::get<Persisted>(form_);
  storage::agents::MessageRow row{.id = id,
                                  .thread_id = stored.thread_id,
                                  .role = storage::agents::MessageRole::Tool,
                                  .content = kelvo::Json::object(),
                                  .created_at = now,
                                  .run_id = stored.run_id};
  auto& result = row.content["toolResult"] = kelvo::Json::object();
  result["toolUseId"] = std::move(tool_call_id);
  result["output"] = std::move(output);
  return storage::on_connection(*stored.store, [&](storage::Connection& connection) {
    return storage::agents::insert_message(connection, row);
  });
}

Expected<std::vector<ai_types::ChatMessage>, AppError> Conversation::messages() const {
  if (const auto* memory = std::get_if<InMemory>(&form_)) return memory->messages;
  const auto& stored = std::get<Persisted>(form_);
  // Rows are selected by thread and not by run, so the history includes the messages of earlier
  // runs. They are read afresh on every call.
  auto rows = storage::on_connection(*stored.store, [&](storage::Connection& connection) {
    return storage::agents::list_messages_for_thread(connection, stored.thread_id);
  });
  if (!rows) return Unexpected(std::move(rows).error());
  std::vector<ai_types::ChatMessage> messages;
  messages.reserve(rows->size());
  for (const auto& row : *rows) messages.push_back(row_to_chat_message(row));
  return messages;
}

ai_types::ChatMessage row_to_chat_message(const storage::agents::MessageRow& row) {
  ai_types::ChatMessage message;
  message.id = row.id;
  message.role = std::string(storage::agents::to_string(row.role));
  message.timestamp = row.created_at;
  message.tool_calls = decode_tool_use(row.content);
  if (const auto* context = at_pointer(row.content, {"providerContext"});
      context && context->is_array())
    message.provider_context = std::vector<kelvo::Json>(context->begin(), context->end());
  if (const auto* id = at_pointer(row.content, {"toolResult", "toolUseId"}); id && id->is_string())
    message.tool_call_id = id->get<std::string>();
  // A tool row's content is its output as JSON text, any other row's is its plain text. When the
  // expected key is missing the content stays empty and the row is still returned.
  if (row.role == storage::agents::MessageRole::Tool) {
    if (const auto* output = at_pointer(row.content, {"toolResult", "output"}))
      message.content = output->dump();
  } else if (const auto* text = at_pointer(row.content, {"text"}); text && text->is_string()) {
    message.content = text->get<std::string>();
  }
  return message;
}

// Joins neighbouring user or assistant messages that are plain. User messages "A", "" and "B"
// become one "A\n\nB": the empty one adds no separator. The merged message keeps the id and
// timestamp of the first.
std::vector<ai_types::ChatMessage> coalesce_consecutive_messages(
    std::vector<ai_types::ChatMessage> messages) {
  std::vector<ai_types::ChatMessage> merged;
  merged.reserve(messages.size());
  for (auto& message : messages) {
    if (!merged.empty()) {
      auto& last = merged.back();
      if (last.role == message.role && (message.role == "user" || message.role == "assistant") &&
          is_plain(last) && is_plain(message)) {
        if (last.content.empty()) {
          last.content = std::move(message.content);
        } else if (!message.content.empty()) {
          last.content += "\n\n";
          last.content += message.content;
        }
        continue;
      }
    }
    merged.push_back(std::move(message));
  }
  return merged;
}

// Puts a result behind every tool call that has none. If an assistant message calls a and b and
// only a's result follows, an error result for b is added after it, before the next message.
std::vector<ai_types::ChatMessage> complete_dangling_tool_calls(
    std::vector<ai_types::ChatMessage> messages) {
  std::vector<ai_types::ChatMessage> out;
  out.reserve(messages.size());
  for (std::size_t at = 0; at < messages.size();) {
    auto message = std::move(messages[at++]);
    const bool calls_tools =
        message.role == "assistant" && message.tool_calls && !message.tool_calls->empty();
    if (!calls_tools) {
      out.push_back(std::move(message));
      continue;
    }
    // Both are copied before the message is moved into the output, as they are needed after its
    // results have been passed on.
    const auto calls = *message.tool_calls;
    const auto timestamp = message.timestamp;
    out.push_back(std::move(message));
    std::set<std::string> answered;
    // Only the unbroken block of tool messages right after the call counts as its answers; each is
    // kept, even one whose id matches no call.
    while (at < messages.size() && messages[at].role == "tool") {
      if (messages[at].tool_call_id) answered.insert(*messages[at].tool_call_id);
      out.push_back(std::move(messages[at++]));
    }
    for (const auto& call : calls) {
      // insert reports false for an id already in the set, so an answered call is skipped and an
      // id repeated within one message gets a single error result.
      if (!answered.insert(call.id).second) continue;
      out.push_back(ai_types::ChatMessage{.id = new_uuid_v4(),
                                          .role = "tool",
                                          .content = R"({"error":"tool call did not complete"})",
                                          .timestamp = timestamp,
                                          .tool_call_id = call.id});
    }
  }
  return out;
}

}  // namespace kelvo::agent_runner
