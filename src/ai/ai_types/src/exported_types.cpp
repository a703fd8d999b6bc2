/*
 * Adds the AI types to the caller's catalogue in three groups: chat, stream and provider. Records
 * are added by type, while the two event unions are spelled out as TypeScript text. That text has
 * to be kept in step by hand with the variants and the reader of the stream events.
 */
#include "kelvo/ai_types/exported_types.h"

#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/chat_params.h"
#include "kelvo/ai_types/cli_status.h"
#include "kelvo/ai_types/grounding.h"
#include "kelvo/ai_types/model_info.h"
#include "kelvo/ai_types/provider_config.h"
#include "kelvo/ai_types/stream_event.h"
#include "kelvo/ai_types/tool_call.h"
#include "kelvo/ai_types/tool_definition.h"
#include "kelvo/exported_types/exported_types.h"

namespace kelvo::ai_types {

namespace {

using exported_types::Form;

// The stream events are unions tagged by "type", which no description states.
constexpr const char* kTokenVariant = "{ type: \"token\"; token: string }";
constexpr const char* kStatusVariant = "{ type: \"status\"; status: string }";
// The call's fields sit beside "type", not in a nested object; `input` is unknown because the
// arguments may be any JSON value.
constexpr const char* kToolCallVariant =
    "{ type: \"toolCall\"; id: string; name: string; input: unknown }";
constexpr const char* kProviderContextVariant = "{ type: \"providerContext\"; item: unknown }";

void register_chat_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add<ChatMessage>(Form::Written);
  catalogue.add<ToolCall>(Form::Written);
  catalogue.add<ToolDefinition>(Form::Written);
  catalogue.add<ChatParams>(Form::Written);
  catalogue.add<CliStatus>(Form::Written);
  catalogue.add<CliAccountInfo>(Form::Written);
}

void register_stream_types(exported_types::TypeCatalogue& catalogue) {
  catalogue.add(
      {.name = "ChatStreamEvent",
       .variants = {
           {kTokenVariant}, {kStatusVariant}, {kToolCallVariant}, {kProviderContextVariant}}});
  // StreamEventPayload names this union as text for its `event` field, so the two spellings must
  // agree. A variant added to ChatStreamEvent belongs in this list too, as to_payload converts
  // each one.
  catalogue.add({.name = "ChatStreamEventPayload",
                 .variants = {{kTokenVariant},
                              {kStatusVariant},
                              {kToolCallVariant},
                              {kProviderContextVariant},
                              {"{ type: \"done\" }"},
                              {"{ type: \"error\"; error: string }"}}});
  catalogue.add<StreamEventPayload>(Form::Written);
  catalogue.add<GroundingSource>(Form::Written);
  catalogue.add<GeminiGrounding>(Form::Written);
}

void register_provider_types(exported_types::TypeCatalogue& catalogue) {
  // Form::Read, unlike the other records, because the core decodes this one and does not write it.
  catalogue.add<ProviderConfig>(Form::Read);
  catalogue.add<ModelInfo>(Form::Written);
}

}  // namespace

void register_ai_types(exported_types::TypeCatalogue& catalogue) {
  register_chat_types(catalogue);
  register_stream_types(catalogue);
  register_provider_types(catalogue);
}

}  // namespace kelvo::ai_types
