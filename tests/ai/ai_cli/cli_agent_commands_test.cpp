// The claude and agy command lines, argument by argument.

#include "cli_agent_commands.h"
#include "kelvo/mcp_server_tools/server_tools.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvo::ai_cli {
namespace {

using Args = std::vector<std::string>;

// Compares whole argument vectors for the two agents, so a missing, extra or reordered argument
// fails a case. Each expected list is a fixed head plus the arguments that the case's tools, model
// and effort add. Tables drive the argument builders first; then one call each to
// build_claude_command and build_agy_command checks program, working directory and arguments
// together.
const Args kClaudeHead = {"-p",
                          "the prompt",
                          "--output-format",
                          "stream-json",
                          "--verbose",
                          "--include-partial-messages",
                          "--disable-slash-commands",
                          "--permission-mode",
                          "dontAsk",
                          "--tools",
                          "",
                          "--strict-mcp-config",
                          "--setting-sources",
                          ""};

// Appends to a copy, because kClaudeHead alone is the whole expected list wherever nothing should
// be added.
Args claude_head_and(const Args& rest) {
  Args args = kClaudeHead;
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

TEST(CliAgentCommandsTest, ClaudeArguments) {
  struct Case {
    const char* what;
    std::string model;
    // An absent effort and an effort that is not accepted are different inputs, but both must
    // produce no --effort argument.
    std::optional<std::string> effort;
    Args tools;
    std::optional<std::filesystem::path> server;
    Args args;
  };
  // The JSON is compared as text, so its key order and lack of spaces are part of the expectation.
  // Adjacent raw literals with no comma between them form one argument. Tool names appear twice:
  // bare and joined by commas after --allow, then one argument each behind the mcp__kelvo__
  // prefix. Without tools neither option appears, even though a server path is given.
  const Case cases[] = {
      {"no tools, no model, no effort", "", std::nullopt, {}, "/opt/kelvo", kClaudeHead},
      {"repeated names kept once, in their first place",
       "",
       std::nullopt,
       {"web-search", "notes-search", "web-search"},
       "/opt/kelvo",
       claude_head_and({"--mcp-config",
                        R"({"mcpServers":{"kelvo":{"args":["mcp-server","--allow",)"
                        R"("web-search,notes-search"],"command":"/opt/kelvo"}}})",
                        "--allowedTools", "mcp__kelvo__web-search", "mcp__kelvo__notes-search"})},
      {"a server path holding a quote and a backslash",
       "",
       std::nullopt,
       {"calculator"},
       std::filesystem::path(R"(/opt/my "kelvo"\bin)"),
       claude_head_and({"--mcp-config",
                        R"({"mcpServers":{"kelvo":{"args":["mcp-server","--allow","calculator"],)"
                        R"("command":"/opt/my \"kelvo\"\\bin"}}})",
                        "--allowedTools", "mcp__kelvo__calculator"})},
      {"model and effort",
       "claude-opus",
       "high",
       {},
       "/k",
       claude_head_and({"--model", "claude-opus", "--effort", "high"})},
      {"each accepted effort: xhigh",
       "",
       "xhigh",
       {},
       "/k",
       claude_head_and({"--effort", "xhigh"})},
      {"each accepted effort: max", "", "max", {}, "/k", claude_head_and({"--effort", "max"})},
      {"an effort in capitals is none", "", "Medium", {}, "/k", kClaudeHead},
      {"an effort it does not know is none", "", "minimal", {}, "/k", kClaudeHead},
      {"tools, model and effort in that order",
       "sonnet",
       "low",
       {"fs-read"},
       "/k",
       claude_head_and({"--mcp-config",
                        R"({"mcpServers":{"kelvo":{"args":["mcp-server","--allow","fs-read"],)"
                        R"("command":"/k"}}})",
                        "--allowedTools", "mcp__kelvo__fs-read", "--model", "sonnet", "--effort",
                        "low"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(claude_cli_args_with_exe("the prompt", c.model, c.effort, c.tools, c.server), c.args)
        << c.what;
  }
}

TEST(CliAgentCommandsTest, ClaudeCommandNamesThisExecutableAsItsServer) {
  const auto command = build_claude_command("/bin/claude", "the prompt", "m", std::nullopt,
                                            {"calculator"}, "/data/cli-workspace");
  EXPECT_EQ(command.program, "/bin/claude");
  EXPECT_EQ(command.working_directory, "/data/cli-workspace");
  // The link names the running test binary, so the expected server path holds wherever the test
  // was built.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(command.args,
            claude_head_and({"--mcp-config",
                             R"({"mcpServers":{"kelvo":{"args":["mcp-server","--allow",)"
                             R"("calculator"],"command":")" +
                                 self + R"("}}})",
                             "--allowedTools", "mcp__kelvo__calculator", "--model", "m"}));
  EXPECT_EQ(mcp_server_tools::resolve_kelvo_mcp_exe_path(std::nullopt), self);
  // A path that is given is used instead of this executable's. Byte 0xff is never valid UTF-8, so
  // it comes back as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(mcp_server_tools::resolve_kelvo_mcp_exe_path(std::filesystem::path("/x/\xff")),
            "/x/\xEF\xBF\xBD");
}

TEST(CliAgentCommandsTest, AgyArguments) {
  const Args head = {
      "-p",       "the prompt", "--output-format", "stream-json", "--disable-slash-commands",
      "--sandbox"};
  const auto head_and = [&](const Args& rest) {
    Args args = head;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };
  struct Case {
    std::string model;
    std::optional<std::string> effort;
    Args args;
  };
  // A name ending in -low, -medium or -high already fixes the effort, so gemini-3-pro-high with
  // "low" yields only --model. The ending -xhigh does not count: gemini-3-pro-xhigh with "medium"
  // yields both options. The 1.5 and 2.5 models are left out of the arguments, yet gemini-2.5-pro
  // still passes on its "high". Efforts are matched by exact case, so "Medium" adds nothing.
  const Case cases[] = {
      {"gemini-2.5-pro", "high", head_and({"--effort", "high"})},
      {"gemini-3-pro-high", "low", head_and({"--model", "gemini-3-pro-high"})},
      {"gemini-1.5-flash", std::nullopt, head},
      {"gemini-1.5-flash-medium", "max", head},  // a model left out still names its effort
      {"  gemini-3-pro \n", "xhigh", head_and({"--model", "gemini-3-pro", "--effort", "xhigh"})},
      {"gemini-3-flash-low", "high", head_and({"--model", "gemini-3-flash-low"})},
      {"gemini-3-pro-xhigh", "medium",
       head_and({"--model", "gemini-3-pro-xhigh", "--effort", "medium"})},
      {"gemini-3", "Medium", head_and({"--model", "gemini-3"})},
      {"gemini-3", "minimal", head_and({"--model", "gemini-3"})},
      {"", "low", head_and({"--effort", "low"})},
      {"   ", std::nullopt, head},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agy_cli_args("the prompt", c.model, c.effort), c.args)
        << c.model << " " << c.effort.value_or("(none)");
  }
  // Repeats a model and effort pair through the full command, to show that the builder puts the
  // same list into args.
  const auto command =
      build_agy_command("/bin/agy", "the prompt", "gemini-3", "low", "/data/cli-workspace");
  EXPECT_EQ(command.program, "/bin/agy");
  EXPECT_EQ(command.working_directory, "/data/cli-workspace");
  EXPECT_EQ(command.args, head_and({"--model", "gemini-3", "--effort", "low"}));
}

}  // namespace
}  // namespace kelvo::ai_cli
