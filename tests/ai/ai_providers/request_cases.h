#pragma once
// The shape of the request tables: one turn in, the exact request out.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/ai_providers/build_request.h"
#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/chat_params.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/ai_types/tool_call.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/base/json.h"

namespace kelvo::ai::testing {

using Headers = std::map<std::string, std::string>;

struct RequestCase {
  std::string label = {};
  std::string provider_id = {};
  ProviderConfig config = {};
  std::vector<ChatMessage> messages = {};
  ChatParams params = {};
  std::string body = {};                // the exact wire text
  std::optional<std::string> url = {};  // checked when given
  std::optional<Headers> headers = {};  // checked when given
  std::optional<std::string> api_key = "k";
};

// Builds the case's request with the default endpoints and checks it.
void expect_request(const RequestCase& c);

Expected<RequestSpec, AiError> build(const RequestCase& c);

ChatMessage user(std::string content);
ChatMessage system_message(std::string content);
ChatMessage assistant(std::string content, std::vector<ToolCall> calls = {},
                      std::vector<kelvo::Json> provider_context = {});
ChatMessage tool_result(std::optional<std::string> call_id, std::string content);

// A tool whose schema is written with its keys out of order, so a body shows
// that nested objects come out sorted.
ToolDefinition tool(std::string name);

// A history that exercises every tool path: a dropped system message, a
// question, a call of "mcp:files.read" with {"path":"a"}, its JSON result
// and a result answering no call id.
std::vector<ChatMessage> tool_history();

}  // namespace kelvo::ai::testing
