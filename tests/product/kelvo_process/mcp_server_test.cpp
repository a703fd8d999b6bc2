// The stdio server mode of the real binary: exact reply bytes, the allow
// list, children kept off the protocol, bounded memory, and a client that
// goes away.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "kelvo/base/json.h"
#include "kelvo_process.h"
#include "loopback_server.h"

namespace kelvo::process_testing {
namespace {

using namespace std::chrono_literals;

// fs-write and shell-exec are allowed on purpose: where a test expects no file, the call itself
// must have been dropped, not the tool refused.
const std::vector<std::string> kCalculatorAndFiles = {"mcp-server", "--allow",
                                                      "calculator,fs-read,fs-write,shell-exec"};

// `params` is pasted in as raw JSON, so the caller has to escape it. The line feed ends the
// request, as the server reads one message per line.
std::string call_line(int id, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" +
         params + "}\n";
}

// `id` is JSON text, not a value: the caller passes 1, "\"\"" or an object, and pong_line()
// expects the same bytes back.
std::string ping_line(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" + "\n";
}

std::string pong_line(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})" + "\n";
}

// The tool's result travels as a JSON string, so dump() quotes and escapes it: {"exitCode":0}
// becomes "{\"exitCode\":0}". The order of the keys is part of the expected bytes.
std::string call_reply(const std::string& id, const std::string& text, bool is_error) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"text":)" +
         kelvo::Json(text).dump() + R"(,"type":"text"}],"isError":)" +
         (is_error ? "true" : "false") + "}}\n";
}

// `id` is JSON text here too: "null" where the server could not take an id from the line, "7" or
// "\"m\"" where it could.
std::string error_reply(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":)" + kelvo::Json(message).dump() + "}}\n";
}

// The peak resident memory of a running process, in KiB.
long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is the kernel's high-water mark, so a short peak between two readings is still seen.
    // std::stol() skips the blanks after the colon and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Each case gets a fresh server that is fed the whole input and then the end of it, so a case that
// ends its session cannot disturb the next one.
TEST(McpServerLines, EachEdgeCaseGetsItsExactReplyBytes) {
  using namespace std::string_literals;
  KelvoHome home;
  // Two cases try to write this file, one by a notification and one by a call with a NUL behind
  // it. Neither may run, which the check after the loop confirms.
  const std::string marker = (home.root() / "marker.txt").string();
  // This request is 40 bytes long and has no line feed, so a NUL right after it is reported at
  // column 41, and one after a further blank and tab at column 43.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Its length depends on the temporary path, so the case that uses it computes the column from
  // size() + 1.
  const std::string write_call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fs-write","arguments":{"path":")" +
      marker + R"(","content":"x"}}})";
  // `out` is the complete standard output, so an empty one demands that the server stays silent.
  struct Case {
    const char* what;
    std::string input;
    std::string out;
  };
  // Inputs with a NUL need the s suffix, since a plain literal turned into a std::string ends at
  // its first NUL. Columns count bytes from 1: in "[1\0]" the NUL is at column 3. A line that
  // parses as JSON but is no valid request gets its own id back if it has one; a line that does
  // not parse gets null. An id of null counts as no id, so that ping is not answered.
  const std::vector<Case> cases = {
      {"blank and white-space lines", "\n   \t\n\xc2\xa0\n", ""},
      {"white space around, CRLF",
       " \t" + ping_line("1").substr(0, ping_line("1").size() - 1) + "  \r\n", pong_line("1")},
      {"the last line without a line feed", R"({"jsonrpc":"2.0","id":9,"method":"ping"})",
       pong_line("9")},
      {"a repeated key",
       R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})"
       "\n",
       error_reply("null", -32700, "Parse error: duplicate key `id` at line 1 column 29")},
      {"not JSON", "{\"jsonrpc\"\n",
       error_reply("null", -32700, "Parse error: expected `:` at line 1 column 10")},
      {"a number", "42\n",
       error_reply("null", -32600,
                   "Invalid Request: invalid type: integer, expected struct JsonRpcRequest")},
      {"a list", "[]\n",
       error_reply("null", -32600,
                   "Invalid Request: invalid type: sequence, expected struct JsonRpcRequest")},
      {"no jsonrpc, with an id",
       R"({"id":7,"method":"ping"})"
       "\n",
       error_reply("7", -32600, "Invalid Request: missing field `jsonrpc`")},
      {"no method, with an id",
       R"({"jsonrpc":"2.0","id":7})"
       "\n",
       error_reply("7", -32600, "Invalid Request: missing field `method`")},
      {"no method, no id",
       R"({"jsonrpc":"2.0"})"
       "\n",
       error_reply("null", -32600, "Invalid Request: missing field `method`")},
      {"a method that is no text",
       R"({"jsonrpc":"2.0","id":"m","method":3})"
       "\n",
       error_reply("\"m\"", -32600, "Invalid Request: `method` must be a string")},
      {"any jsonrpc text",
       R"({"jsonrpc":"1.0","id":1,"method":"ping"})"
       "\n",
       pong_line("1")},
      {"ids of each type",
       ping_line("0") + ping_line("\"\"") + ping_line("false") + ping_line(R"({"b":1,"a":[2]})") +
           ping_line("-1.5"),
       pong_line("0") + pong_line("\"\"") + pong_line("false") + pong_line(R"({"b":1,"a":[2]})") +
           pong_line("-1.5")},
      {"a notification is not answered",
       R"({"jsonrpc":"2.0","method":"ping"})"
       "\n"
       R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
       "\n",
       ""},
      {"initialize with any version",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"
       "\n",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"kelvo","version":"0.1.0"}}})"
       "\n"},
      {"methods not offered",
       R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})"
       "\n"
       R"({"jsonrpc":"2.0","id":2,"method":"notifications/initialized"})"
       "\n",
       error_reply("1", -32601, "Method not found: resources/list") +
           error_reply("2", -32601, "Method not found: notifications/initialized")},
      {"a string result bare, __config dropped",
       call_line(1, R"({"name":"calculator","arguments":{"expression":"1+1","__config":{"x":1}}})"),
       call_reply("1", "2", false)},
      {"an object result as compact JSON",
       call_line(1, R"({"name":"shell-exec","arguments":{"command":"printf","args":["a"]}})"),
       call_reply("1", R"({"exitCode":0,"stderr":"","stdout":"a"})", false)},
      {"a tool's failure", call_line(1, R"({"name":"calculator","arguments":"1+1"})"),
       call_reply("1",
                  "Error executing tool 'calculator': Validation error: missing required "
                  "'expression' string argument",
                  true)},
      {"tools/call without params",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})"
       "\n",
       call_reply("1", "Tool '' not found", true)},
      {"tools not allowed",
       call_line(1, R"({"name":"builtin:web_search"})") + call_line(2, R"({"name":"web_search"})"),
       call_reply("1", "Tool 'builtin:web_search' not found", true) +
           call_reply("2", "Tool 'web_search' not found", true)},
      {"a call sent as a notification runs nothing",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"fs-write","arguments":{"path":")" +
           marker + R"(","content":"x"}}})" + "\n",
       ""},
      {"nesting past the reader's depth", std::string(10000, '[') + std::string(10000, ']') + "\n",
       error_reply("null", -32700, "Parse error: recursion limit exceeded at line 1 column 128")},
      // A NUL is a byte of the line like any other.
      {"a NUL in place of the request", "\0"s + ping + "\n",
       error_reply("null", -32700, "Parse error: expected value at line 1 column 1")},
      {"a NUL in place of a member's value", R"({"jsonrpc":"2.0","id":)" + "\0"s + "}\n",
       error_reply("null", -32700, "Parse error: expected value at line 1 column 23")},
      {"a NUL after an element", "[1\0]\n"s,
       error_reply("null", -32700, "Parse error: expected `,` or `]` at line 1 column 3")},
      {"a NUL inside a string", R"({"jsonrpc":"2.0","id":1,"method":"pi)" + "\0"s + "ng\"}\n",
       error_reply("null", -32700,
                   "Parse error: control character (\\u0000-\\u001F) found while parsing a "
                   "string at line 1 column 37")},
      {"a NUL after a number", "123\0\n"s,
       error_reply("null", -32700, "Parse error: trailing characters at line 1 column 4")},
      {"a NUL after a request", ping + "\0\n"s,
       error_reply("null", -32700, "Parse error: trailing characters at line 1 column 41")},
      {"a NUL and bytes after a request", ping + "\0 any bytes\n"s,
       error_reply("null", -32700, "Parse error: trailing characters at line 1 column 41")},
      {"a NUL and a second request after a request", ping + "\0"s + ping + "\n",
       error_reply("null", -32700, "Parse error: trailing characters at line 1 column 41")},
      {"a NUL after white space after a request", ping + " \t\0\n"s,
       error_reply("null", -32700, "Parse error: trailing characters at line 1 column 43")},
      {"a call followed by a NUL runs nothing", write_call + "\0\n"s,
       error_reply("null", -32700,
                   "Parse error: trailing characters at line 1 column " +
                       std::to_string(write_call.size() + 1))},
      {"input that is not UTF-8 ends the session", "\xff\xfe\n" + ping_line("1"), ""},
  };
  for (const auto& c : cases) {
    auto finished = home.run("kelvo", kCalculatorAndFiles, c.input);
    EXPECT_EQ(finished.exit_code, 0) << c.what << finished.err;
    EXPECT_EQ(finished.out, c.out) << c.what;
    // Bad input is reported in the replies alone; a diagnostic on standard error fails the case
    // too.
    EXPECT_EQ(finished.err, "") << c.what;
  }
  // Checked once after the loop, as the cases share one home and a file written by one of them
  // would still be there.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Names are matched after trimming white space, dropping a "builtin:" or "builtin__" prefix and
// turning underscores into hyphens, but case counts. So fs_read is accepted, while FS-READ is
// unknown and reported once although it is listed twice.
TEST(McpServerAllowList, ChoosesTheToolsListedAndReportsUnknownNamesOnce) {
  KelvoHome home;
  // `err` is compared whole, and `tools` in the order in which the server lists them, which is
  // alphabetical in these cases.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> tools;
  };
  // Without a usable list no tool is offered. In {"--allow", "--mcp"} the second word is taken as
  // the value of the first and reported as a tool, yet the server mode still starts. Of two
  // --allow options the first one counts, so fs-read is not offered there. An unknown name is
  // reported in its hyphen form: notes_search as 'notes-search'.
  const std::vector<Case> cases = {
      {{"--mcp"}, "", {}},
      {{"--mcp", "--allow"}, "", {}},
      {{"--mcp", "--allow="}, "", {}},
      {{"--mcp", "--allow", " , ,\xe3\x80\x80,"}, "", {}},
      {{"--allow", "--mcp"}, "[kelvo mcp] Unknown built-in tool: '--mcp'\n", {}},
      {{"--mcp", "--allow=calculator", "--allow=fs-read"}, "", {"calculator"}},
      {{"--mcp", "--allow", "builtin:web_fetch,fs_read,,FS-READ,fs-read,FS-READ"},
       "[kelvo mcp] Unknown built-in tool: 'FS-READ'\n",
       {"fs-read", "web-fetch"}},
      {{"--mcp", "--allow", "web_search,calculator"}, "", {"calculator", "web-search"}},
      {{"--mcp", "--allow", "\xc2\xa0shell-exec\xe2\x80\x83,builtin__calculator"},
       "",
       {"calculator", "shell-exec"}},
      {{"--mcp", "--allow", "notes_search,launcher-search,calculator"},
       "[kelvo mcp] Unknown built-in tool: 'notes-search'\n"
       "[kelvo mcp] Unknown built-in tool: 'launcher-search'\n",
       {"calculator"}},
  };
  for (const auto& c : cases) {
    // The request has no line feed; the end of the input completes it.
    auto finished = home.run("kelvo", c.args, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    // Stops the test here, because the output of a failed run may not parse as JSON below.
    ASSERT_EQ(finished.exit_code, 0) << ::testing::PrintToString(c.args) << finished.err;
    EXPECT_EQ(finished.err, c.err) << ::testing::PrintToString(c.args);
    auto reply = kelvo::Json::parse(finished.out);
    std::vector<std::string> names;
    for (const auto& tool : reply["result"]["tools"]) names.push_back(tool["name"]);
    EXPECT_EQ(names, c.tools) << ::testing::PrintToString(c.args);
  }
}

// The refusal must quote the name just as the client sent it, so the reply does not reveal which
// tool the spelling would have meant.
TEST(McpServerAllowList, ToolNotAllowedIsNotFoundUnderEverySpelling) {
  KelvoHome home;
  std::string input;
  const std::vector<std::string> spellings = {"shell-exec",         "shell_exec",
                                              "builtin:shell-exec", "builtin:shell_exec",
                                              "SHELL-EXEC",         "builtin__shell_exec"};
  // The index serves as the request id, which ties each reply to its spelling.
  for (std::size_t i = 0; i < spellings.size(); ++i)
    input += call_line(static_cast<int>(i),
                       R"({"name":")" + spellings[i] + R"(","arguments":{"command":"true"}})");
  auto finished = home.run("kelvo", {"--mcp", "--allow", "calculator"}, input);
  std::string expected;
  for (std::size_t i = 0; i < spellings.size(); ++i)
    expected += call_reply(std::to_string(i), "Tool '" + spellings[i] + "' not found", true);
  // Comparing the joined text also fixes the order: replies come in the order of the requests.
  EXPECT_EQ(finished.out, expected);
}

// Each spelling writes a file of its own, out0 to out3, so a missing file names the spelling that
// was not found.
TEST(McpServerAllowList, AllowedToolIsFoundUnderTheClientSpellings) {
  KelvoHome home;
  std::string input;
  const std::vector<std::string> spellings = {"fs-write", "builtin:fs-write", "builtin:fs_write",
                                              "fs_write"};
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const auto path = home.root() / ("out" + std::to_string(i));
    input += call_line(static_cast<int>(i), R"({"name":")" + spellings[i] +
                                                R"(","arguments":{"path":")" + path.string() +
                                                R"(","content":"x"}})");
  }
  auto finished = home.run("kelvo", kCalculatorAndFiles, input);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  for (std::size_t i = 0; i < spellings.size(); ++i)
    EXPECT_TRUE(std::filesystem::exists(home.root() / ("out" + std::to_string(i)))) << spellings[i];
}

// A `cat` that inherited the server's input would swallow requests 2 and 3; its empty result shows
// that it met the end of its input at once. The third call opens /dev/stdout itself, and that text
// too must land in the tool's result, not as a stray line between the replies.
TEST(McpServerTools, ChildrenNeitherReadRequestsNorWriteIntoTheReplies) {
  KelvoHome home;
  const std::string input =
      call_line(1, R"({"name":"shell-exec","arguments":{"command":"cat"}})") + ping_line("2") +
      call_line(
          3,
          R"({"name":"shell-exec","arguments":{"command":"sh","args":["-c","echo out; echo tty >/dev/stdout"]}})");
  auto finished = home.run("kelvo", kCalculatorAndFiles, input);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(finished.out,
            call_reply("1", R"({"exitCode":0,"stderr":"","stdout":""})", false) + pong_line("2") +
                call_reply("3", R"({"exitCode":0,"stderr":"","stdout":"out\ntty\n"})", false));
}

TEST(McpServerTools, ClipboardWithoutADisplayAnswersAnErrorAndTheServerGoesOn) {
  KelvoHome home;
  std::vector<std::string> env;
  // The "=" belongs to the prefix, so a variable whose name merely starts with DISPLAY is kept.
  for (const auto& entry : home.env())
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
      env.push_back(entry);
  // Started directly, since KelvoHome::run() takes no environment of its own.
  Child kelvo(binary("kelvo"), {"--mcp", "--allow", "clipboard-read,clipboard_write"}, env);
  kelvo.write_input(call_line(1, R"({"name":"clipboard-read"})") +
                    call_line(2, R"({"name":"clipboard-write","arguments":{"text":"x"}})") +
                    ping_line("3"));
  // The end of the input is what lets the server finish; the replies wait in the pipe and are read
  // afterwards.
  kelvo.close_input();
  for (int id : {1, 2}) {
    auto line = kelvo.read_line(30s);
    ASSERT_TRUE(line) << id;
    auto reply = kelvo::Json::parse(*line);
    EXPECT_EQ(reply["id"], id);
    // The flag alone is checked, so the wording of the clipboard error is free to change.
    EXPECT_EQ(reply["result"]["isError"], true) << *line;
  }
  // read_line() returns the line without its line feed, so that byte is cut from the expected
  // text.
  EXPECT_EQ(kelvo.read_line(30s), pong_line("3").substr(0, pong_line("3").size() - 1));
  EXPECT_EQ(kelvo.wait().exit_code, 0);
}

// Outside the app there is no stored key: web search takes its engine's key
// and endpoint from the environment (Tavily here, on loopback).
TEST(McpServerTools, WebSearchTakesItsKeyAndEndpointFromTheEnvironment) {
  KelvoHome home;
  kelvo::testing::LoopbackServer server;
  // The answer is set before kelvo starts, so it is ready when the request arrives.
  server.answer({kelvo::testing::http_response(
      200, R"({"results":[{"title":"Hit","url":"https://hit.test/","content":"c"}]})")});
  std::vector<std::string> env;
  // Keys for other engines that the test run inherited are dropped, which leaves the Tavily key
  // added below to decide.
  for (const auto& entry : home.env())
    if (entry.rfind("BRAVE_API_KEY=", 0) != 0 && entry.rfind("SERPLY_API_KEY=", 0) != 0)
      env.push_back(entry);
  env.push_back("TAVILY_API_KEY=tk");
  env.push_back("KELVO_WEB_SEARCH_TAVILY_BASE=" + server.url());
  Child kelvo(binary("kelvo"), {"--mcp", "--allow", "web-search"}, env);
  kelvo.write_input(call_line(1, R"({"name":"web_search","arguments":{"query":"fish"}})"));
  kelvo.close_input();
  const auto line = kelvo.read_line(30s);
  ASSERT_TRUE(line);
  // The engine's `content` comes back as `snippet`, and `sources` repeats the title and URL of the
  // hit without it.
  EXPECT_EQ(*line + "\n",
            call_reply("1",
                       R"({"results":[{"snippet":"c","title":"Hit","url":"https://hit.test/"}],)"
                       R"("sources":[{"title":"Hit","url":"https://hit.test/"}]})",
                       false));
  EXPECT_EQ(kelvo.wait().exit_code, 0);
  const auto asked = server.requests();
  // Stops here unless there was exactly one request, since asked[0] must exist below.
  ASSERT_EQ(asked.size(), 1u);
  // The call gave no count, so max_results 5 is the tool's own default. The key is sent in the
  // body.
  EXPECT_EQ(asked[0].body, R"({"api_key":"tk","max_results":5,"query":"fish"})");
}

TEST(McpServerBounds, OverlongLineIsRefusedAndTheNextLineAnswered) {
  KelvoHome home;
  // 16 * 1024 * 1024 + 1 is 16777217 bytes, one more than the longest line accepted. The ping
  // behind it shows that the server skips to the line feed and goes on.
  const std::string input = std::string(16 * 1024 * 1024 + 1, 'x') + "\n" + ping_line("1");
  auto finished = home.run("kelvo", {"--mcp"}, input);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_EQ(
      finished.out,
      error_reply("null", -32700, "Parse error: line longer than 16777216 bytes") + pong_line("1"));
}

TEST(McpServerBounds, HugeLineWithoutLineFeedAndAMillionNotificationsKeepMemoryBounded) {
  KelvoHome home;
#ifdef KELVO_SANITIZED_PRODUCT
  // The sanitizers' quarantine and redzones keep freed memory resident: the
  // bound is the product's, so it holds for the plain build only.
  constexpr long kGrowthLimitKib = std::numeric_limits<long>::max();
#else
  // Above what the started server holds (which grows with the program): one
  // line up to its 16 MiB cap, and the allocator's slack.
  constexpr long kGrowthLimitKib = 24 * 1024;
#endif
  // The server's peak once it answered its first line.
  auto started = [](Child& kelvo) {
    // Waiting for the reply makes sure start-up is over, so its memory belongs to the baseline and
    // not to the growth measured later.
    kelvo.write_input(ping_line("0"));
    EXPECT_EQ(kelvo.read_line(60s), pong_line("0").substr(0, pong_line("0").size() - 1));
    return peak_resident_kib(kelvo.pid());
  };
  {
    Child kelvo(binary("kelvo"), {"--mcp"}, home.env());
    const long before = started(kelvo);
    const std::string chunk(1024 * 1024, 'x');
    // 200 pieces of 1 MiB make one line of 200 MiB, more than eight times the growth limit, so a
    // server that kept the line would be caught.
    for (int i = 0; i < 200; ++i) kelvo.write_input(chunk);
    // Read before wait(), because the /proc entry goes away once the child is reaped.
    EXPECT_LT(peak_resident_kib(kelvo.pid()) - before, kGrowthLimitKib);
    kelvo.close_input();
    auto finished = kelvo.wait();
    EXPECT_EQ(finished.exit_code, 0);
    // The refusal is due even though the line never ends. The first pong is not part of this text,
    // as started() has already read it.
    EXPECT_EQ(finished.out,
              error_reply("null", -32700, "Parse error: line longer than 16777216 bytes"));
  }
  {
    Child kelvo(binary("kelvo"), {"--mcp"}, home.env());
    const long before = started(kelvo);
    const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/progress"})"
                                     "\n";
    std::string batch;
    for (int i = 0; i < 10000; ++i) batch += notification;
    // 100 batches of 10000 make the million; joining them first saves a write for each
    // notification.
    for (int i = 0; i < 100; ++i) kelvo.write_input(batch);
    kelvo.write_input(ping_line("1"));
    // The next line of output must be this pong, which proves two things: the server has worked
    // through the notifications before it, and it answered none of them. Only then does the peak
    // below cover the whole load.
    EXPECT_EQ(kelvo.read_line(60s), pong_line("1").substr(0, pong_line("1").size() - 1));
    EXPECT_LT(peak_resident_kib(kelvo.pid()) - before, kGrowthLimitKib);
    kelvo.close_input();
    EXPECT_EQ(kelvo.wait().exit_code, 0);
  }
}

TEST(McpServerSession, ClientClosingItsEndEndsTheSessionWithStatusZero) {
  KelvoHome home;
  const auto input = home.root() / "pings.txt";
  {
    // The inner block closes the stream, and so flushes it, before the command reads the file.
    // 200000 pings bring about 8 MB of replies, far more than a pipe holds, so the server is still
    // writing when head leaves.
    std::ofstream out(input);
    for (int i = 0; i < 200000; ++i) out << ping_line(std::to_string(i));
  }
  // head reads one byte and leaves: every later write meets a closed pipe.
  const std::string command = "bash -c '\"" + binary("kelvo").string() + "\" --mcp < \"" +
                              input.string() + "\" | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}'";
  // std::system() runs sh, while PIPESTATUS belongs to bash, hence the explicit bash. Element 0 is
  // the status of kelvo; the plain status of the pipeline would be that of head.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // A server killed by SIGPIPE would show up as 128 + 13 = 141.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A call is made first, so the check covers a session that did some work and not just a start.
TEST(McpServerSession, TouchesNothingUnderHome) {
  KelvoHome home;
  auto finished =
      home.run("kelvo", kCalculatorAndFiles,
               call_line(1, R"({"name":"calculator","arguments":{"expression":"2*3"}})"));
  EXPECT_EQ(finished.out, call_reply("1", "6", false));
  // Paths are collected instead of counted, so a failure prints the files that were made.
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root()))
    if (!entry.is_directory()) made.push_back(entry.path().string());
  EXPECT_EQ(made, std::vector<std::string>{});
  // The loop above passes over directories, so these two are asked for by name.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
  EXPECT_FALSE(std::filesystem::exists(home.runtime_dir()));
}

TEST(McpServerSdkPeer, TheOfficialClientListsAndCallsToolsAndClosesTheSession) {
  KelvoHome home;
  // popen() reads standard output alone; 2>&1 puts the peer's error messages into the report as
  // well. The script is named relative to the peers' directory, hence the cd.
  const std::string command = "cd \"" KELVO_MCP_PEERS "\" && node kelvo_server_session.mjs \"" +
                              binary("kelvo").string() + "\" \"" + home.root().string() + "\" 2>&1";
  FILE* peer = ::popen(command.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  std::string report;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, peer)) report.append(buffer, n);
  // Called after the output has been read to its end, so the peer cannot hang on a full pipe while
  // pclose() waits for it.
  const int status = ::pclose(peer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  EXPECT_EQ(report.find("FAIL"), std::string::npos) << report;
  // A peer that exits with zero without checking anything would pass the two checks above; this
  // line shows that the tools were really listed.
  EXPECT_NE(report.find("ok listTools"), std::string::npos) << report;
}

}  // namespace
}  // namespace kelvo::process_testing
