#include "kelvo/ai_types/exported_types.h"

#include "kelvo/exported_types/exported_types.h"

namespace kelvo::ai_types {

namespace {

using exported_types::ExportedField;

// A key that is always written, null when its value is absent.
ExportedField nullable(std::string key, const std::string& type) {
  return {std::move(key), type + " | null"};
}

// A key that may also be left out on input.
ExportedField omissible(std::string key, const std::string& type) {
  return {std::move(key), type + " | null", "", true};
}

constexpr const char* kTokenVariant = "{ type: \"token\"; token: string }";
constexpr const char* kStatusVariant = "{ type: \"status\"; status: string }";
constexpr const char* kToolCallVariant =
    "{ type: \"toolCall\"; id: string; name: string; input: unknown }";
constexpr const char* kProviderContextVariant = "{ type: \"providerContext\"; item: unknown }";

void register_chat_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add({.name = "ChatMessage",
                 .fields = {{"id", "string"},
                            {"role", "string"},
                            {"content", "string"},
                            {"timestamp", "number"},
                            nullable("toolCalls", "ToolCall[]"),
                            nullable("toolCallId", "string"),
                            nullable("providerContext", "unknown[]")}});
  catalogue.add(
      {.name = "ToolCall", .fields = {{"id", "string"}, {"name", "string"}, {"input", "unknown"}}});
  catalogue.add(
      {.name = "ToolDefinition",
       .fields = {{"name", "string"}, {"description", "string"}, {"parameters", "unknown"}}});
  catalogue.add({.name = "ChatParams",
                 .fields = {{"modelId", "string"},
                            nullable("temperature", "number"),
                            {"maxTokens", "number"},
                            nullable("systemPrompt", "string"),
                            nullable("tools", "ToolDefinition[]")}});
  catalogue.add({.name = "CliStatus",
                 .fields = {{"installed", "boolean"},
                            nullable("path", "string"),
                            nullable("version", "string"),
                            nullable("error", "string"),
                            nullable("account", "CliAccountInfo")}});
  catalogue.add(
      {.name = "CliAccountInfo",
       .fields = {nullable("email", "string"), nullable("planType", "string"),
                  nullable("quotaUsedPercent", "number"), nullable("quotaResetsAt", "number")}});
}

void register_stream_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add(
      {.name = "ChatStreamEvent",
       .variants = {
           {kTokenVariant}, {kStatusVariant}, {kToolCallVariant}, {kProviderContextVariant}}});
  catalogue.add({.name = "ChatStreamEventPayload",
                 .variants = {{kTokenVariant},
                              {kStatusVariant},
                              {kToolCallVariant},
                              {kProviderContextVariant},
                              {"{ type: \"done\" }"},
                              {"{ type: \"error\"; error: string }"}}});
  catalogue.add({.name = "StreamEventPayload",
                 .fields = {{"streamId", "string"}, {"event", "ChatStreamEventPayload"}}});
  catalogue.add({.name = "GroundingSource", .fields = {{"title", "string"}, {"url", "string"}}});
  catalogue.add(
      {.name = "GeminiGrounding",
       .fields = {{"sources", "GroundingSource[]"}, nullable("searchSuggestionsHtml", "string")}});
}

void register_provider_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add({.name = "ProviderConfig",
                 .fields = {{"enabled", "boolean"},
                            omissible("name", "string"),
                            omissible("providerType", "string"),
                            omissible("baseUrl", "string"),
                            omissible("lastModelId", "string"),
                            omissible("openAIApiMode", "string"),
                            omissible("hostedWebSearch", "boolean"),
                            omissible("reasoningEffort", "string"),
                            omissible("temperature", "number"),
                            omissible("maxTokens", "number"),
                            omissible("connectionMode", "string"),
                            omissible("cliBinaryPath", "string"),
                            omissible("customHeaders", "Record<string, string>")}});
  catalogue.add(
      {.name = "ModelInfo",
       .fields = {
           {"id", "string"}, {"label", "string"}, nullable("reasoningEfforts", "string[]")}});
}

}  // namespace

void register_ai_types(exported_types::TypeCatalogue& catalogue) {
  register_chat_types(catalogue);
  register_stream_types(catalogue);
  register_provider_types(catalogue);
}

}  // namespace kelvo::ai_types
