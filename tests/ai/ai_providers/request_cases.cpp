/*
 * Turns a RequestCase into a request and compares the result with the texts the case carries.
 * expect_request goes through build, which uses default endpoints, so a case's expected URL is the
 * public one. The remaining functions make short messages and a tool with fixed ids and
 * descriptions, so that a table row states only what matters to it.
 */
#include "request_cases.h"

#include <gtest/gtest.h>

namespace kelvo::ai_providers::testing {

Expected<RequestSpec, ai_types::AiError> build(const RequestCase& c) {
  return build_request(ProviderEndpoints{}, c.provider_id, c.config,
                       c.api_key ? std::optional<std::string_view>(*c.api_key) : std::nullopt,
                       c.messages, c.params);
}

void expect_request(const RequestCase& c) {
  SCOPED_TRACE(c.label);
  const auto request = build(c);
  ASSERT_TRUE(request.has_value()) << request.error().message();
  EXPECT_EQ(body_text(*request), c.body);
  if (c.url) {
    EXPECT_EQ(request->url, *c.url);
  }
  if (c.headers) {
    EXPECT_EQ(request->headers, *c.headers);
  }
}

ai_types::ChatMessage user(std::string content) {
  return {.id = "u", .role = "user", .content = std::move(content)};
}

ai_types::ChatMessage system_message(std::string content) {
  return {.id = "s", .role = "system", .content = std::move(content)};
}

ai_types::ChatMessage assistant(std::string content, std::vector<ai_types::ToolCall> calls,
                                std::vector<kelvo::Json> provider_context) {
  ai_types::ChatMessage message{.id = "a", .role = "assistant", .content = std::move(content)};
  // The member is assigned only for a non-empty list; otherwise it keeps the default it has in a
  // plain message.
  if (!calls.empty()) message.tool_calls = std::move(calls);
  if (!provider_context.empty()) message.provider_context = std::move(provider_context);
  return message;
}

ai_types::ChatMessage tool_result(std::optional<std::string> call_id, std::string content) {
  return {.id = "t", .role = "tool", .content = std::move(content), .tool_call_id = call_id};
}

ai_types::ToolDefinition tool(std::string name) {
  return {std::move(name), "d", kelvo::Json::parse(R"({"type":"object","properties":{}})")};
}

std::vector<ai_types::ChatMessage> tool_history() {
  return {system_message("dropped"), user("Hi"),
          assistant("", {ai_types::ToolCall{"c1", "mcp:files.read", {{"path", "a"}}}}),
          tool_result("c1", R"({"ok":true})"), tool_result(std::nullopt, "done")};
}

}  // namespace kelvo::ai_providers::testing
