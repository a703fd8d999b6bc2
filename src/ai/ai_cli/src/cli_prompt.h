#pragma once
// The conversation flattened into the one prompt a command-line agent takes,
// and the message a failed agent run ends with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/ai_types/chat_message.h"
#include "kelvo/ai_types/chat_params.h"

namespace kelvo::ai_cli {

// "[System Instruction]\n{system prompt}\n" first when the system prompt is
// not blank; then a lone message's content, or "{Role heading}: {content}"
// per message; the parts joined by a blank line.
std::string build_cli_prompt(const std::vector<ai_types::ChatMessage>& messages,
                             const ai_types::ChatParams& params);

// The error-stream text when not blank, else the last error when present and
// not blank, else "CLI process exited with code {exit status text}".
std::string cli_failure_message(std::string_view stderr_text,
                                const std::optional<std::string>& last_error,
                                std::string_view exit_status_text);

}  // namespace kelvo::ai_cli
