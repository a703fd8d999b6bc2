#pragma once
// The AI chat types in the catalogue of exported wire types, for the front
// end's typed bindings.

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::ai_types {

// ChatMessage, ToolCall, ToolDefinition, ChatParams, CliStatus,
// CliAccountInfo, ChatStreamEvent, ChatStreamEventPayload, StreamEventPayload,
// GroundingSource, GeminiGrounding, ProviderConfig and ModelInfo.
void register_ai_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::ai_types
