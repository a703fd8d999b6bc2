// Provisional: the agents' own command lines and JSON stream formats come
// with their protocol support. Until then a run carries the prompt (and the
// model, when one is given) and every line is plain text.

#include "kelvo/ai_cli/cli_agent_protocol.h"

#include "kelvo/base/utf8.h"

namespace kelvo::ai {

namespace {

CliCommand prompt_command(const std::filesystem::path& executable, const std::string& prompt,
                          const std::string& model_id, const std::filesystem::path& workspace) {
  CliCommand command{executable, {}, workspace};
  if (!model_id.empty()) command.args = {"--model", model_id};
  command.args.push_back(prompt);
  return command;
}

}  // namespace

CliCommand build_claude_command(const std::filesystem::path& executable, const std::string& prompt,
                                const std::string& model_id,
                                const std::optional<std::string>& /*reasoning_effort*/,
                                const std::vector<std::string>& /*kept_tools*/,
                                const std::filesystem::path& workspace) {
  return prompt_command(executable, prompt, model_id, workspace);
}

CliCommand build_agy_command(const std::filesystem::path& executable, const std::string& prompt,
                             const std::string& model_id,
                             const std::optional<std::string>& /*reasoning_effort*/,
                             const std::filesystem::path& workspace) {
  return prompt_command(executable, prompt, model_id, workspace);
}

std::vector<ChatStreamEventPayload> parse_cli_stream_line_stateful(std::string_view /*agent_name*/,
                                                                   std::string_view line,
                                                                   bool& /*streamed_text*/) {
  if (utf8::trim_white_space(line).empty()) return {};
  return {chat_event::Token{std::string(line) + "\n"}};
}

}  // namespace kelvo::ai
