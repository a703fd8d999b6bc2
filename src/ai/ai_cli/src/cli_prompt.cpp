/*
 * Flattens a chat into the single text argument handed to an agent, and picks the text that
 * describes a failed run. Both functions work on their arguments alone, and both treat text of
 * nothing but white space as absent.
 */
#include "cli_prompt.h"

#include "kelvo/base/utf8.h"

namespace kelvo::ai_cli {

namespace {

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

std::string_view role_heading(std::string_view role) {
  if (role == "system") return "System";
  if (role == "user") return "User";
  if (role == "assistant") return "Assistant";
  if (role == "tool") return "Tool Output";
  return "Message";
}

}  // namespace

std::string build_cli_prompt(const std::vector<ai_types::ChatMessage>& messages,
                             const ai_types::ChatParams& params) {
  std::vector<std::string> parts;
  if (params.system_prompt && !is_blank(*params.system_prompt))
    parts.push_back("[System Instruction]\n" + *params.system_prompt + "\n");
  // A lone message goes in without a heading, whatever its role. A user's "hi" followed by an
  // assistant's "yo" gives "User: hi", a blank line, then "Assistant: yo"; an empty list adds
  // nothing.
  if (messages.size() == 1) {
    parts.push_back(messages.front().content);
  } else {
    for (const auto& message : messages)
      parts.push_back(std::string(role_heading(message.role)) + ": " + message.content);
  }
  std::string prompt;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) prompt += "\n\n";
    prompt += parts[i];
  }
  return prompt;
}

std::string cli_failure_message(std::string_view stderr_text,
                                const std::optional<std::string>& last_error,
                                std::string_view exit_status_text) {
  if (!is_blank(stderr_text)) return std::string(stderr_text);
  if (last_error && !is_blank(*last_error)) return *last_error;
  return "CLI process exited with code " + std::string(exit_status_text);
}

}  // namespace kelvo::ai_cli
