/*
 * Turns pasted or discovered JSON documents into server specs and checks the result, the exact
 * error texts and the warnings. The strict parser demands an mcpServers object at the top level,
 * while the lenient one takes a document without it as empty; both refuse broken JSON and bad
 * entries. Detection takes a home directory, reads the known files beneath it and returns those
 * that yield servers, logging a bad entry instead of failing. The tests build such homes in
 * temporary directories and capture warnings by swapping the process's log sink for a while.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "kelvo/base/json_parse.h"
#include "kelvo/base/log.h"
#include "kelvo/mcp_lifecycle/mcp_lifecycle.h"
#include "temp_directory.h"

namespace kelvo::mcp {
namespace {

using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// A successful parse is recorded as a test failure and gives an empty string, so the error is
// never read from a result that has none and the caller's comparison still runs.
std::string failure_of(std::string_view text) {
  auto parsed = mcp_lifecycle::parse_mcp_config_json(text);
  EXPECT_FALSE(parsed);
  return parsed ? std::string() : parsed.error().message();
}

// Warnings written while it lives.
class WarningLog {
 public:
  WarningLog() {
    // The sink holds a pointer to this object and may be called from whichever thread logs, hence
    // the mutex. set_log_sink hands back the sink it replaces, which is kept for the destructor.
    previous_ = set_log_sink([this](const LogRecord& record) {
      if (record.level != LogLevel::Warn) return;
      const std::lock_guard lock(mutex_);
      lines_.push_back(record.message);
    });
  }
  // The destructor body runs before the members are destroyed, so the old sink is back in place
  // before mutex_ and lines_ go away.
  ~WarningLog() { set_log_sink(std::move(previous_)); }
  // A copy would put the previous sink back a second time, while the installed sink would go on
  // writing to the first object, so copying is ruled out.
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;
  // Returns a copy made under the lock, so the caller can look through it while logging goes on.
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  LogSink previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(McpConfigImportTest, PastedDocumentsWithoutServersFailOrGiveNothing) {
  auto empty = mcp_lifecycle::parse_mcp_config_json(R"({"mcpServers":{}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(failure_of("{}"),
            "Validation error: JSON must have a 'mcpServers' object at the top level");
  EXPECT_EQ(failure_of("[]"),
            "Validation error: JSON must have a 'mcpServers' object at the top level");
  const auto not_json = failure_of("{\"mcpServers\": {,}");
  EXPECT_EQ(not_json.rfind("Validation error: invalid JSON: ", 0), 0U) << not_json;
  // Counted from 1, the inner brace is character 16 and the stray comma character 17; the message
  // names column 16.
  EXPECT_EQ(not_json, "Validation error: invalid JSON: key must be a string at line 1 column 16");
  EXPECT_EQ(
      failure_of(R"({"mcpServers":{}} trailing)").rfind("Validation error: invalid JSON: ", 0), 0U);
  // Present but not an object: nothing, not an error.
  auto array = mcp_lifecycle::parse_mcp_config_json(R"({"mcpServers":[1,2]})");
  // Compare with "[]" above: the wrong type at the top level is an error, but the wrong type under
  // mcpServers is an empty list.
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->empty());
}

TEST(McpConfigImportTest, EntriesComeInByteOrderWithNameAsIdAndNoDescription) {
  auto parsed = mcp_lifecycle::parse_mcp_config_json(
      R"({"mcpServers":{"beta":{"command":"b"},"Zeta":{"command":"z"},"alpha":{"command":"a"}}})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 3U);
  // Byte order puts capitals first: "Z" is 0x5A and "a" is 0x61, so Zeta comes before alpha
  // although the document lists beta first.
  EXPECT_EQ((*parsed)[0].id, "Zeta");
  EXPECT_EQ((*parsed)[1].id, "alpha");
  EXPECT_EQ((*parsed)[2].id, "beta");
  EXPECT_EQ((*parsed)[1].display_name, "alpha");
  EXPECT_FALSE((*parsed)[1].description);
  const kelvo::Json json(*parsed);
  // The written form keeps all its keys: an absent description or cwd becomes null, and absent
  // args and env become an empty list and object.
  EXPECT_EQ(json[1].dump(), R"({"id":"alpha","displayName":"alpha","description":null,"transport":)"
                            R"({"kind":"stdio","command":"a","args":[],"env":{},"cwd":null}})");
}

TEST(McpConfigImportTest, TextUrlWinsAndValuesThatAreNotTextAreDropped) {
  auto parsed = mcp_lifecycle::parse_mcp_config_json(R"({"mcpServers":{
      "both":{"url":"https://example.test/mcp","command":"npx","headers":{"A":"1","B":2,"C":true}},
      "numeric-url":{"url":5,"command":"uvx","args":["x",3,"y",null],"env":{"K":"v","N":1},
                     "cwd":7,"kind":"http"},
      "with-cwd":{"command":"run","cwd":"/srv","args":"not-a-list","env":[1]}}})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 3U);
  // The entries sort as both, numeric-url, with-cwd. Here a textual url decides for http although
  // a command is present, and of three headers the one with a text value remains.
  const auto& both = std::get<HttpSpec>((*parsed)[0].transport);
  EXPECT_EQ(both.url, "https://example.test/mcp");
  EXPECT_EQ(both.headers, (std::map<std::string, std::string>{{"A", "1"}}));
  // The url is a number, so it does not count and the command decides; "kind":"http" has no say.
  // The args ["x",3,"y",null] shrink to x and y in their order, and the numeric cwd is dropped.
  const auto& numeric = std::get<StdioSpec>((*parsed)[1].transport);
  EXPECT_EQ(numeric.command, "uvx");
  EXPECT_EQ(numeric.args, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(numeric.env, (std::map<std::string, std::string>{{"K", "v"}}));
  EXPECT_FALSE(numeric.cwd);
  const auto& with_cwd = std::get<StdioSpec>((*parsed)[2].transport);
  EXPECT_EQ(with_cwd.cwd, std::optional<std::string>("/srv"));
  // A whole args or env of the wrong type is treated as empty and does not fail the entry.
  EXPECT_TRUE(with_cwd.args.empty());
  EXPECT_TRUE(with_cwd.env.empty());
}

TEST(McpConfigImportTest, OneBadEntryFailsTheWholeDocument) {
  EXPECT_EQ(failure_of(R"({"mcpServers":{"a":{"command":"ok"},"b":{}}})"),
            "Validation error: mcpServers.b must have either 'command' (stdio) or 'url' (http)");
  EXPECT_EQ(failure_of(R"({"mcpServers":{"a":{"command":"ok"},"b":"text"}})"),
            "Validation error: mcpServers.b must be an object");
  // Both entries are bad. The error names b, the first in order.
  EXPECT_EQ(failure_of(R"({"mcpServers":{"b":[],"c":{}}})"),
            "Validation error: mcpServers.b must be an object");
  // Values of the wrong type count as absent, so this entry gives the same message as an empty
  // one.
  EXPECT_EQ(failure_of(R"({"mcpServers":{"a":{"command":1,"url":false}}})"),
            "Validation error: mcpServers.a must have either 'command' (stdio) or 'url' (http)");
}

TEST(McpConfigImportTest, TheLenientFormGivesNothingForADocumentWithoutServers) {
  auto none = mcp_lifecycle::parse_mcp_config_json_lenient(R"({"projects":{}})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto array = mcp_lifecycle::parse_mcp_config_json_lenient("[1]");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->empty());
  // Being lenient covers an absent list only: unreadable JSON and an entry that is not an object
  // still fail.
  EXPECT_FALSE(mcp_lifecycle::parse_mcp_config_json_lenient("{"));
  EXPECT_FALSE(mcp_lifecycle::parse_mcp_config_json_lenient(R"({"mcpServers":{"a":1}})"));
  // Servers nested deeper are not read.
  auto nested =
      mcp_lifecycle::parse_mcp_config_json_lenient(R"({"p":{"mcpServers":{"a":{"command":"x"}}}})");
  ASSERT_TRUE(nested);
  EXPECT_TRUE(nested->empty());
}

TEST(McpConfigImportTest, HugeAndDeepPastesAnswerWithoutCrashing) {
  // Four levels surround the brackets: the document, mcpServers, the entry and its args list. That
  // is why the call below subtracts 4 to land exactly on kJsonMaxDepth.
  const auto with_nested_args = [](std::size_t depth) {
    return R"({"mcpServers":{"a":{"command":"x","args":[)" + std::string(depth, '[') +
           std::string(depth, ']') + "]}}}";
  };
  // Nesting up to the reader's limit in an argument list: the nested list is no text, so
  // dropped.
  auto nested = mcp_lifecycle::parse_mcp_config_json(with_nested_args(kelvo::kJsonMaxDepth - 4));
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_TRUE(std::get<StdioSpec>((*nested)[0].transport).args.empty());
  // 10,000 levels: refused as text that is not JSON.
  auto too_deep = mcp_lifecycle::parse_mcp_config_json(with_nested_args(10'000));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().message().find("invalid JSON: recursion limit exceeded at line 1"),
            std::string::npos)
      << too_deep.error().message();
  EXPECT_FALSE(mcp_lifecycle::parse_mcp_config_json(std::string(10'000, '[')));
  // 10 MB of arguments: read whole, each kept.
  std::string big = R"({"mcpServers":{"a":{"command":"x","args":[)";
  // After the first, each argument adds 99 bytes: a comma, two quotes and 96 letters. 100,000 of
  // them make about 9.9 MB.
  for (int i = 0; i < 100'000; ++i) big += (i ? ",\"" : "\"") + std::string(96, 'v') + "\"";
  big += "]}}}";
  auto parsed = mcp_lifecycle::parse_mcp_config_json(big);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(std::get<StdioSpec>((*parsed)[0].transport).args.size(), 100'000U);
}

TEST(McpConfigImportTest, TheFiveFilesAreLabelledInOrder) {
  const auto paths = mcp_lifecycle::config_paths_for_platform("/home/u");
  ASSERT_EQ(paths.size(), 5U);
  EXPECT_EQ(paths[0], std::make_pair(std::string("claude_code"),
                                     std::filesystem::path("/home/u/.claude.json")));
  EXPECT_EQ(paths[1].first, "claude_desktop");
  EXPECT_EQ(paths[1].second, std::filesystem::path("/home/u/Library/Application Support/Claude/"
                                                   "claude_desktop_config.json"));
  EXPECT_EQ(paths[2].second, std::filesystem::path("/home/u/.cursor/mcp.json"));
  EXPECT_EQ(paths[3].second, std::filesystem::path("/home/u/.codeium/windsurf/mcp_config.json"));
  EXPECT_EQ(paths[4].first, "cline");
  EXPECT_EQ(paths[4].second, std::filesystem::path("/home/u/.cline/mcp_settings.json"));
}

TEST(McpConfigImportTest, DetectionSkipsABadFileWithOneWarningAndKeepsTheOthers) {
  const TempDir home;
  // The good entry "one" is lost together with the bad "two", because one bad entry fails its
  // whole file.
  write_file(home / ".claude.json", R"({"mcpServers":{"one":{"command":"a"},"two":{}}})");
  write_file(home.path() / ".cursor/mcp.json",
             R"({"mcpServers":{"files":{"command":"npx","args":["-y","server"]}}})");
  write_file(home.path() / ".codeium/windsurf/mcp_config.json", R"({"other":true})");
  // 0xFF cannot occur in UTF-8. This file is passed over without a warning, as are the one without
  // servers and the one that does not exist; the count of one line below depends on that.
  write_file(home.path() / ".cline/mcp_settings.json", "\xff\xfe not text");
  // The log must be in place before detection runs, or the warning would go to the previous sink.
  WarningLog log;
  const auto found = mcp_lifecycle::detect_existing_configs(home.path());
  ASSERT_EQ(found.size(), 1U) << found.dump();
  EXPECT_EQ(found[0]["source"], "cursor");
  EXPECT_EQ(found[0]["path"], (home.path() / ".cursor/mcp.json").string());
  ASSERT_EQ(found[0]["servers"].size(), 1U);
  EXPECT_EQ(found[0]["servers"][0]["id"], "files");
  EXPECT_EQ(found[0]["servers"][0]["transport"]["args"], kelvo::Json::parse(R"(["-y","server"])"));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0], "[mcp] could not parse config at " + (home / ".claude.json").string() +
                          ": Validation error: mcpServers.two must have either 'command' "
                          "(stdio) or 'url' (http)");
}

TEST(McpConfigImportTest, DetectionWithoutAHomeWarnsAndFindsNothing) {
  WarningLog log;
  EXPECT_EQ(mcp_lifecycle::detect_existing_configs(std::nullopt), kelvo::Json::array());
  // An unknown home yields an empty array with a warning instead of an error, so callers need no
  // separate failure path.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[mcp] detect_existing_configs: could not determine home dir"});
  const TempDir empty_home;
  EXPECT_EQ(mcp_lifecycle::detect_existing_configs(empty_home.path()), kelvo::Json::array());
}

}  // namespace
}  // namespace kelvo::mcp
