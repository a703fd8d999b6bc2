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

namespace kelvo::ai_providers::testing {

using Headers = std::map<std::string, std::string>;

struct RequestCase {
  std::string label = {};
  std::string provider_id = {};
  ai_types::ProviderConfig config = {};
  std::vector<ai_types::ChatMessage> messages = {};
  ai_types::ChatParams params = {};
  std::string body = {};                // the exact wire text
  std::optional<std::string> url = {};  // checked when given
  std::optional<Headers> headers = {};  // checked when given
  std::optional<std::string> api_key = "k";
};

// Builds the case's request with the default endpoints and checks it.
void expect_request(const RequestCase& c);

Expected<RequestSpec, ai_types::AiError> build(const RequestCase& c);

ai_types::ChatMessage user(std::string content);
ai_types::ChatMessage system_message(std::string content);
ai_types::ChatMessage assistant(std::string content, std::vector<ai_types::ToolCall> calls = {},
                                std::vector<kelvo::Json> provider_context = {});
ai_types::ChatMessage tool_result(std::optional<std::string> call_id, std::string content);

// A tool whose schema is written with its keys out of order, so a body shows
// that nested objects come out sorted.
ai_types::ToolDefinition tool(std::string name);

// A history that exercises every tool path: a dropped system message, a
// question, a call of "mcp:files.read" with {"path":"a"}, its JSON result
// and a result answering no call id.
std::vector<ai_types::ChatMessage> tool_history();

}  // namespace kelvo::ai_providers::testing
