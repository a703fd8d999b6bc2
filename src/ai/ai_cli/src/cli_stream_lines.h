#pragma once
// What one line of a command-line agent's output stands for in the chat: the
// claude agent's stream-json events, agy's and codex's delta shapes, a
// generic program's "token", "content" or "text", and plain text as it is.

#include <string_view>
#include <vector>

#include "kelvo/ai_types/stream_event.h"

namespace kelvo::ai_cli {

// The payloads of one output line, in order: none for a blank line, one token
// of the line and a line feed for a line that is not JSON, one error for a
// top-level "error" text. `streamed_text` belongs to the turn, false at its
// start: set once claude streamed a text delta since its last message start,
// so that the whole message that follows is not told twice. Never fails.
std::vector<ai_types::ChatStreamEventPayload> parse_cli_stream_line_stateful(
    std::string_view agent_name, std::string_view line, bool& streamed_text);

}  // namespace kelvo::ai_cli
