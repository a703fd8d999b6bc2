// The pure operations of the command-line agents: engine, executable lookup,
// prompt, tools, failure message, working folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "cli_prompt.h"
#include "kelvo/ai_cli/cli_agents.h"
#include "log_capture.h"
#include "temp_directory.h"

namespace kelvo::ai_cli {
namespace {

using kelvo::testing::TempDir;

// Checks the helper functions around a command-line run, mostly with tables of inputs and exact
// results, and without starting any agent. The provider kind runs through much of it: it selects
// the engine, and with that the places searched for the executable and the tools a run may keep.
// The lookup cases swap HOME and PATH for the whole process, so they must not run alongside other
// code that reads them. The folder cases work on real directories and check their modes and error
// texts.
TEST(CliOperationsTest, EngineOfAKind) {
  // A longer kind such as "google-vertex" or "openai-local" maps to its engine, but a shortened
  // one such as "goog" does not, and "my-openai" shows that finding the name somewhere inside is
  // not enough. Case matters, and a kind that matches nothing comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"google", "google"},
      {"google-vertex", "google"},
      {"openai", "openai"},
      {"openai-local", "openai"},
      {"anthropic", "claude"},
      {"claude", "claude"},
      {"claude-code", "claude"},
      {"ollama", "ollama"},
      {"goog", "goog"},
      {"Anthropic", "Anthropic"},
      {"anthropi", "anthropi"},
      {"Claude", "Claude"},
      {"", ""},
      {"my-openai", "my-openai"},
  };
  for (const auto& [kind, engine] : cases) EXPECT_EQ(normalize_engine(kind), engine) << kind;
}

ai_types::ChatMessage message(std::string role, std::string content) {
  ai_types::ChatMessage result;
  result.role = std::move(role);
  result.content = std::move(content);
  return result;
}

TEST(CliOperationsTest, PromptOfAConversation) {
  struct Case {
    const char* what;
    std::optional<std::string> system;
    std::vector<ai_types::ChatMessage> messages;
    std::string prompt;
  };
  const std::vector<ai_types::ChatMessage> talk = {
      message("system", "rules"),    message("user", "hi"),         message("assistant", "hello"),
      message("tool", "{\"ok\":1}"), message("critic", "too long"),
  };
  // A lone message is sent bare; with two or more, each gets a heading for its role, "Message" for
  // an unknown one, and a blank line between them. The system block ends in its own line feed and
  // is then joined by two more: "S" and a first message "a" give "S\n", "\n\n", "User: a". With no
  // messages, only the block's own line feed remains.
  const Case cases[] = {
      {"one message alone", std::nullopt, {message("user", "hi")}, "hi"},
      {"system prompt first",
       "Be brief",
       {message("user", "hi")},
       "[System Instruction]\nBe brief\n\n\nhi"},
      {"blank system prompt left out", " \n\t", {message("user", "hi")}, "hi"},
      {"every role headed", std::nullopt, talk,
       "System: rules\n\nUser: hi\n\nAssistant: hello\n\nTool Output: {\"ok\":1}\n\n"
       "Message: too long"},
      {"system prompt and a conversation",
       "S",
       {message("user", "a"), message("assistant", "b")},
       "[System Instruction]\nS\n\n\nUser: a\n\nAssistant: b"},
      {"no message", "S", {}, "[System Instruction]\nS\n"},
      {"nothing at all", std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    ai_types::ChatParams params;
    params.system_prompt = c.system;
    EXPECT_EQ(build_cli_prompt(c.messages, params), c.prompt) << c.what;
  }
}

TEST(CliOperationsTest, FailureMessage) {
  struct Case {
    const char* stderr_text;
    std::optional<std::string> last_error;
    const char* message;
  };
  // Error output wins, then the last error parsed from the agent's stream, then the exit status.
  // Text of nothing but white space counts as absent, so " \n" gives way to "parsed" and "  " to
  // the exit status.
  const Case cases[] = {
      {"boom\nagain", "parsed", "boom\nagain"},
      {" \n", "parsed", "parsed"},
      {"", "  ", "CLI process exited with code exit status: 1"},
      {"", std::nullopt, "CLI process exited with code exit status: 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cli_failure_message(c.stderr_text, c.last_error, "exit status: 1"), c.message);
}

// Only the name matters to the tool tests; the other two fields are filler.
ai_types::ToolDefinition tool(std::string name) {
  return {std::move(name), "", kelvo::Json::object()};
}

// Copies the names out, so the results are compared by content and order rather than by pointer.
std::vector<std::string> names_of(const std::vector<const ai_types::ToolDefinition*>& tools) {
  std::vector<std::string> names;
  for (const auto* tool : tools) names.push_back(tool->name);
  return names;
}

TEST(CliOperationsTest, ToolsARunCannotUse) {
  // The server mode offers no notes tools and no launcher search.
  const std::vector<ai_types::ToolDefinition> tools = {
      tool("builtin:web-search"), tool("builtin__fs-read"), tool("ext1:tool"),
      tool("builtin:notes-search"), tool("builtin__search")};
  struct Case {
    const char* agent;
    std::optional<std::string> connection_mode;
    std::vector<std::string> dropped;
  };
  // Dropped tools are expected in the order they were given, so both lists follow the order of the
  // tools above.
  const std::vector<std::string> all = {"builtin:web-search", "builtin__fs-read", "ext1:tool",
                                        "builtin:notes-search", "builtin__search"};
  const std::vector<std::string> unserved = {"ext1:tool", "builtin:notes-search",
                                             "builtin__search"};
  // The claude and openai engines lose only what the server mode does not offer, while google and
  // ollama lose every tool. The filter applies only when the mode is exactly "cli": with "CLI", or
  // with no mode at all, nothing is dropped.
  const Case cases[] = {
      {"claude", "cli", unserved}, {"openai", "cli", unserved}, {"google", "cli", all},
      {"ollama", "cli", all},      {"claude", "CLI", {}},       {"google", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_of(dropped_tools(c.agent, c.connection_mode, tools)), c.dropped) << c.agent;
    // dropped_cli_tools takes no mode and assumes a command-line run, so it can agree with
    // dropped_tools only in these rows.
    if (c.connection_mode == "cli") {
      EXPECT_EQ(names_of(dropped_cli_tools(c.agent, tools)), c.dropped) << c.agent;
    }
  }
}

TEST(CliOperationsTest, ToolsAnEngineTakes) {
  // Built-in tools come in two spellings, "builtin:" and "builtin__", and both must be recognised.
  const std::vector<ai_types::ToolDefinition> tools = {
      tool("builtin:fs-read"), tool("ext__x"), tool("builtin__fs_write"),
      tool("builtin:shell-exec"), tool("builtin:notes-list")};
  struct Case {
    const char* agent;
    std::vector<std::string> kept;
    std::vector<std::string> logged;
  };
  // The warning names the agent as the caller passed it, such as "openai-local", and not the
  // engine it maps to.
  const auto dropped = [](const char* name, const char* agent) {
    return "WARN [cli] Dropping tool '" + std::string(name) + "' for " + agent +
           " CLI run; not supported in CLI mode";
  };
  const auto all_dropped = [&](const char* agent) {
    return std::vector<std::string>{dropped("builtin:fs-read", agent), dropped("ext__x", agent),
                                    dropped("builtin__fs_write", agent),
                                    dropped("builtin:shell-exec", agent),
                                    dropped("builtin:notes-list", agent)};
  };
  // The names the server mode registers its tools under.
  const std::vector<std::string> served = {"fs-read", "fs-write", "shell-exec"};
  // Kept names lose their prefix and take the served spelling, so "builtin__fs_write" becomes
  // "fs-write". A built-in that is not served, such as notes-list, is dropped and logged just like
  // an external tool.
  const Case cases[] = {
      {"anthropic",
       served,
       {dropped("ext__x", "anthropic"), dropped("builtin:notes-list", "anthropic")}},
      {"openai-local",
       served,
       {dropped("ext__x", "openai-local"), dropped("builtin:notes-list", "openai-local")}},
      {"google", {}, all_dropped("google")},
      {"ollama", {}, all_dropped("ollama")},
  };
  for (const auto& c : cases) {
    // A new capture for each case, made before the call, keeps one case's warnings out of the next
    // one's comparison.
    ai::testing::LogCapture log;
    EXPECT_EQ(filter_cli_builtin_tools(c.agent, tools), c.kept) << c.agent;
    EXPECT_EQ(log.lines(), c.logged) << c.agent;
  }
}

// HOME and PATH for one lookup; both restored afterwards.
class PrivateEnvironment {
 public:
  // Member initialisers run before the body, so the old values are held before setenv replaces
  // them. The private folder comes first on the new PATH and so hides a system program of the same
  // name.
  PrivateEnvironment(const std::filesystem::path& home, const std::filesystem::path& bin)
      : home_(std::getenv("HOME")), path_(std::getenv("PATH")) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~PrivateEnvironment() {
    restore("HOME", home_);
    restore("PATH", path_);
  }

 private:
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::optional<std::string> home_;
  std::optional<std::string> path_;
};

// Makes the parent folders as well, since the cases name files several levels down, such as
// ".npm-global/bin/claude". The script is only looked up, not run.
void make_executable(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), 0755);
}

TEST(CliOperationsTest, ExecutableOfAnAgent) {
  struct Case {
    const char* what;
    const char* agent;
    std::optional<std::string> custom;  // "~/" stays for the home; "@" stands for the home
    std::vector<std::string> files;     // under the home, "bin/" being the private PATH
    std::optional<std::string> found;   // relative to the home
  };
  // A custom path that is not blank settles the matter: if it names nothing, the result is empty
  // even when a usable candidate exists. That is also why a lone "~" finds nothing. Without one,
  // the engine's own folders are tried before the PATH, so ".local/bin/agy" beats "bin/agy". A
  // generic program has no such search and is found only through its custom path.
  const Case cases[] = {
      {"custom path",
       "anthropic",
       "@/tools/mine",
       {"tools/mine", ".local/bin/claude"},
       "tools/mine"},
      {"custom path trimmed, ~ for the home",
       "anthropic",
       "  ~/tools/mine \n",
       {"tools/mine"},
       "tools/mine"},
      {"custom path naming nothing: no fallback",
       "anthropic",
       "@/tools/missing",
       {".local/bin/claude", "bin/claude"},
       std::nullopt},
      {"blank custom path ignored", "anthropic", "   ", {".local/bin/claude"}, ".local/bin/claude"},
      {"a lone ~ taken as typed", "anthropic", "~", {".local/bin/claude"}, std::nullopt},
      {"first candidate",
       "claude-code",
       std::nullopt,
       {".local/bin/claude", ".npm-global/bin/claude", "bin/claude"},
       ".local/bin/claude"},
      {"a later candidate",
       "anthropic",
       std::nullopt,
       {".npm-global/bin/claude"},
       ".npm-global/bin/claude"},
      {"candidates of codex", "openai", std::nullopt, {".cargo/bin/codex"}, ".cargo/bin/codex"},
      {"candidate of agy",
       "google-vertex",
       std::nullopt,
       {".local/bin/agy", "bin/agy"},
       ".local/bin/agy"},
      {"agy on the PATH", "google", std::nullopt, {"bin/agy"}, "bin/agy"},
      {"a generic program is not looked for on the PATH",
       "kelvo-fake-agent",
       std::nullopt,
       {"bin/kelvo-fake-agent"},
       std::nullopt},
      {"a generic program from its custom path",
       "kelvo-fake-agent",
       "@/bin/kelvo-fake-agent",
       {"bin/kelvo-fake-agent"},
       "bin/kelvo-fake-agent"},
      {"claude on the PATH", "anthropic", std::nullopt, {"bin/claude"}, "bin/claude"},
      {"nowhere", "kelvo-fake-agent", std::nullopt, {"bin/other"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    for (const auto& file : c.files) make_executable(home / file);
    std::filesystem::create_directories(home / "bin");
    // Declared after home, so it is destroyed first and the real HOME and PATH are back before the
    // temporary home goes.
    PrivateEnvironment environment(home.path(), home / "bin");
    std::optional<std::string> custom = c.custom;
    // The home is new for each case, so the table cannot spell it out: "@/tools/mine" becomes the
    // home's path plus "/tools/mine". A "~" is left alone, because expanding it is the resolver's
    // job and is under test.
    if (custom && custom->starts_with("@")) custom = home.path().string() + custom->substr(1);
    const auto found = resolve_cli_binary(c.agent, custom);
    if (c.found)
      EXPECT_EQ(found, home / *c.found);
    else
      EXPECT_EQ(found, std::nullopt);
  }
}

TEST(CliOperationsTest, WorkingFolders) {
  TempDir data;
  const auto workspace = resolve_cli_workspace_dir(data.path());
  ASSERT_TRUE(workspace.has_value());
  EXPECT_EQ(*workspace, data / "cli-workspace");
  EXPECT_TRUE(std::filesystem::is_directory(*workspace));
  EXPECT_EQ(resolve_cli_workspace_dir(data.path()).value(), *workspace);  // already there
  const auto codex_home = resolve_codex_home_dir(data.path());
  ASSERT_TRUE(codex_home.has_value());
  EXPECT_EQ(*codex_home, data / "codex-home");
  EXPECT_TRUE(std::filesystem::is_directory(*codex_home));
  // This user's alone, even when made before with a looser mode.
  std::filesystem::permissions(*workspace, std::filesystem::perms::all);
  // The folder now has mode 0777, so this call must tighten an existing folder to 0700 and not
  // merely accept it. The codex folder was never loosened and checks the mode given at creation.
  ASSERT_TRUE(resolve_cli_workspace_dir(data.path()));
  for (const auto& folder : {*workspace, *codex_home})
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);

  // Under a plain file no folder can be made.
  std::ofstream(data / "file") << "x";
  // Using a regular file as the parent makes the system report "Not a directory", a failure that
  // does not depend on the user's permissions.
  const auto blocked = data / "file";
  struct Case {
    Expected<std::filesystem::path, ai_types::AiError> result;
    std::string message;
  };
  const Case cases[] = {
      {resolve_cli_workspace_dir(blocked), "Failed to create CLI workspace directory at \"" +
                                               (blocked / "cli-workspace").string() +
                                               "\": Not a directory"},
      {resolve_codex_home_dir(blocked), "Failed to create CODEX_HOME directory at \"" +
                                            (blocked / "codex-home").string() +
                                            "\": Not a directory"},
  };
  for (const auto& c : cases) {
    // Stops here if a folder was made after all, since there would then be no error to read.
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().variant(), ai_types::AiError::Variant::Other);
    EXPECT_EQ(c.result.error().message(), c.message);
  }
}

}  // namespace
}  // namespace kelvo::ai_cli
