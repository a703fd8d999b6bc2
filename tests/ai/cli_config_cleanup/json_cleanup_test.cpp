// The JSON files of claude and agy: which "kelvo" entries go, what stays,
// and which files are left alone because writing them back would lose data.

#include <gtest/gtest.h>

#include "cleanup_fixture.h"
#include "config_transforms.h"
#include "kelvo/cli_config_cleanup/cli_config_cleanup.h"

namespace kelvo::cli_config_cleanup::testing {
namespace {

// Runs the JSON clean-up on files in a temporary home and checks both the outcome and what is left
// on disk. clean_json gives cleanup_file_atomic a transform that passes the text on to
// cleanup_json_text, so one call covers reading, deciding and writing. Rewritten files are judged
// by the python oracle or against an exact text, refused ones against the text written beforehand.
// The last test needs no file and checks how a command is matched to this program.
CleanupOutcome clean_json(const fs::path& file) {
  return cleanup_file_atomic(
      file, [](const std::string& text) { return cleanup_json_text(text, kNoName); });
}

TEST(JsonCleanup, RemovesOurEntryKeepsAllOtherDataSortedAndPretty) {
  TempDir home;
  // The two integers are the largest unsigned and the smallest signed 64-bit values: a reader that
  // took them through a double would round the first, and data_equal would fail. The keys stand
  // out of order so that the sorting has something to do.
  const std::string original =
      R"({"zeta": [1, 2.5, true, null, "é\u0001"], "numStartups": 18446744073709551615,
  "low": -9223372036854775808,
  "mcpServers": {"other": {"command": "/usr/bin/node", "args": ["server.js"]},
    "kelvo": {"command": "/opt/Kelvo/usr/bin/kelvo", "args": ["mcp-server"], "env": {"A": "1"}}},
  "alpha": {"b": {}, "a": []}})";
  for (const std::string relative : {".claude.json", ".gemini/config/mcp_config.json"}) {
    SCOPED_TRACE(relative);
    const fs::path file = home / relative;
    // The clean-up replaces `file` in place, so the oracle needs a copy of the original under
    // another name.
    const fs::path before = home / "before.json";
    write_file(file, original);
    write_file(before, original);

    EXPECT_EQ(clean_json(file), CleanupOutcome::Removed);

    const kelvo::Json verdict = oracle("json", before, file);
    EXPECT_TRUE(verdict.at("data_equal").get<bool>()) << read_file(file);
    EXPECT_TRUE(verdict.at("canonical").get<bool>()) << read_file(file);
  }
}

TEST(JsonCleanup, LastEntryLeavesAnEmptyServerObject) {
  TempDir home;
  const fs::path file = home / ".claude.json";
  write_file(file, R"({"mcpServers":{"kelvo":{"command":"kelvo","args":["mcp-server"]}}})");
  EXPECT_EQ(clean_json(file), CleanupOutcome::Removed);
  // The exact text pins the layout: two spaces of indent, an empty object kept on one line, and a
  // final line feed. The "mcpServers" key stays although nothing is left in it.
  EXPECT_EQ(read_file(file), "{\n  \"mcpServers\": {}\n}\n");
}

TEST(JsonCleanup, HundredMegabyteFileIsRewrittenWhole) {
  TempDir home;
  const fs::path file = home / ".claude.json";
  const std::string history(100u << 20, 'h');
  write_file(file,
             R"({"mcpServers":{"kelvo":{"command":"kelvo","args":["mcp-server"]}},"history":")" +
                 history + "\"}");
  EXPECT_EQ(clean_json(file), CleanupOutcome::Removed);
  // Comparing inside EXPECT_TRUE keeps two strings of 100 MB out of the failure message. "history"
  // comes before "mcpServers" because the keys are written sorted.
  EXPECT_TRUE(read_file(file) ==
              "{\n  \"history\": \"" + history + "\",\n  \"mcpServers\": {}\n}\n");
}

// Each file is left byte for byte as it was.
TEST(JsonCleanup, LeavesFilesThatAreNotOursOrNotSafeToRewrite) {
  struct Case {
    const char* name;
    std::string text;
    CleanupOutcome expected;
  };
  const std::string ours_args = R"("args":["mcp-server"])";
  // NotOurs means an entry was found but its command or args differ from ours. In the Unreadable
  // cases the entry would match, yet the file as a whole is refused: with "a":1,"a":2, for
  // example, one of the two values would be lost on writing back. An "mcpServers" that is not an
  // object counts as NotPresent, not as an error.
  const std::vector<Case> cases = {
      {"more arguments",
       R"({"mcpServers":{"kelvo":{"command":"kelvo","args":["mcp-server","--allow","calculator"]}}})",
       CleanupOutcome::NotOurs},
      {"another program",
       R"({"mcpServers":{"kelvo":{"command":"/usr/local/bin/python3",)" + ours_args + "}}}",
       CleanupOutcome::NotOurs},
      {"args a string", R"({"mcpServers":{"kelvo":{"command":"kelvo","args":"mcp-server"}}})",
       CleanupOutcome::NotOurs},
      {"args element not a string", R"({"mcpServers":{"kelvo":{"command":"kelvo","args":[1]}}})",
       CleanupOutcome::NotOurs},
      {"no command", R"({"mcpServers":{"kelvo":{)" + ours_args + "}}}", CleanupOutcome::NotOurs},
      {"entry not an object", R"({"mcpServers":{"kelvo":"kelvo mcp-server"}})",
       CleanupOutcome::NotOurs},
      {"root an array", R"([{"mcpServers":{"kelvo":{"command":"kelvo",)" + ours_args + "}}}]",
       CleanupOutcome::Unreadable},
      {"not JSON", R"({"mcpServers":{"kelvo":{"command":"kelvo",)" + ours_args + "}}",
       CleanupOutcome::Unreadable},
      {"repeated key",
       R"({"mcpServers":{"kelvo":{"command":"kelvo",)" + ours_args + R"(}},"a":1,"a":2})",
       CleanupOutcome::Unreadable},
      {"repeated key inside the entry",
       R"({"mcpServers":{"kelvo":{"command":"kelvo","command":"kelvo",)" + ours_args + "}}}",
       CleanupOutcome::Unreadable},
      {"integer beyond 64 bits",
       R"({"id":123456789012345678901234567890,"mcpServers":{"kelvo":{"command":"kelvo",)" +
           ours_args + "}}}",
       CleanupOutcome::Unreadable},
      {"negative integer beyond 64 bits",
       R"({"id":-9223372036854775809,"mcpServers":{"kelvo":{"command":"kelvo",)" + ours_args +
           "}}}",
       CleanupOutcome::Unreadable},
      {"not UTF-8",
       "{\"n\":\"\xff\",\"mcpServers\":{\"kelvo\":{\"command\":\"kelvo\"," + ours_args + "}}}",
       CleanupOutcome::Unreadable},
      {"no servers", R"({"projects":{}})", CleanupOutcome::NotPresent},
      {"servers not an object", R"({"mcpServers":[]})", CleanupOutcome::NotPresent},
      {"servers empty", R"({"mcpServers":{}})", CleanupOutcome::NotPresent},
      {"no kelvo entry", R"({"mcpServers":{"other":{}}})", CleanupOutcome::NotPresent},
  };
  TempDir home;
  const fs::path file = home / ".claude.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    EXPECT_EQ(clean_json(file), c.expected);
    EXPECT_EQ(read_file(file), c.text);
    // The home is shared by all cases, so a temporary file left behind by one of them would also
    // fail those after it.
    EXPECT_EQ(strays(home.path(), ".claude.json"), std::vector<std::string>{});
  }
}

TEST(BinaryMatch, NamesThisProgramByBaseName) {
  struct Case {
    const char* command;
    std::optional<std::string> executable;
    bool matches;
  };
  // The base name is taken after "/" or "\", and "kelvo" matches in any case, with or without
  // ".exe". The development form is stricter: "kelvo_lib-" in lower case followed by hex digits,
  // at least one, so "kelvo_lib-xyz" and "Kelvo_lib-0f3a" fail. A given executable may be a bare
  // name or a path; its base name is compared without regard to case.
  const std::vector<Case> cases = {
      {"/opt/Kelvo/usr/bin/kelvo", std::nullopt, true},
      {"C:\\Tools\\KELVO.EXE", std::nullopt, true},
      {"kelvo.exe", std::nullopt, true},
      {"kelvo_lib-0f3a9c", std::nullopt, true},
      {"kelvo_lib-0f3a9c.exe", std::nullopt, true},
      {"/dev/target/kelvo_lib-ABCDEF", std::nullopt, true},
      {"kelvo_lib-", std::nullopt, false},
      {"kelvo_lib-.exe", std::nullopt, false},
      {"kelvo_lib-xyz", std::nullopt, false},
      {"Kelvo_lib-0f3a", std::nullopt, false},
      {"/opt/x/kelvo-tool", std::nullopt, false},
      {"/opt/x/kelvo-tool", std::string("kelvo-tool"), true},
      {"/opt/x/KELVO-TOOL", std::string("/usr/bin/kelvo-tool"), true},
      {"/usr/local/bin/python3", std::string("kelvo-tool"), false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_matching_binary(c.command, c.executable), c.matches) << c.command;
  }
}

}  // namespace
}  // namespace kelvo::cli_config_cleanup::testing
