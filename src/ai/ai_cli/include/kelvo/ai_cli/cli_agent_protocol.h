#pragma once
// What each one-shot agent is run with and what its output lines mean.
//
// For now these are provisional: the commands carry only the prompt (and the
// model when one is given) and every output line is read as plain text. The
// agents' own flags and JSON stream formats replace them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/ai_types/stream_event.h"

namespace kelvo::ai {

struct CliCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path working_directory;
};

// One non-interactive run of the claude tool in `workspace`. Never fails.
CliCommand build_claude_command(const std::filesystem::path& executable, const std::string& prompt,
                                const std::string& model_id,
                                const std::optional<std::string>& reasoning_effort,
                                const std::vector<std::string>& kept_tools,
                                const std::filesystem::path& workspace);

// One run of the agy tool in `workspace`. Never fails.
CliCommand build_agy_command(const std::filesystem::path& executable, const std::string& prompt,
                             const std::string& model_id,
                             const std::optional<std::string>& reasoning_effort,
                             const std::filesystem::path& workspace);

// The payloads one output line stands for: none for a blank line, one token
// of the line and a line feed for a line that is not JSON. `streamed_text`
// belongs to the run, false at its start. Never fails.
std::vector<ChatStreamEventPayload> parse_cli_stream_line_stateful(std::string_view agent_name,
                                                                   std::string_view line,
                                                                   bool& streamed_text);

}  // namespace kelvo::ai
