// The shortcuts tool's listing parser and run checks, runs of fake tools
// (bash) on the real reactor with their caps and time limit, and the two
// commands through the application: decoding, then the permission, then the
// run checks, then the tool, which this system does not have.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "kelvo/platform/shortcuts.h"
#include "support.h"

namespace kelvo::testing {
namespace {

namespace sc = platform::shortcuts;
using json = kelvo::Json;

TEST(ShortcutsListing, LinesSplitIntoNameAndIdentifier) {
  struct Case {
    const char* listing;
    std::vector<sc::ShortcutInfo> shortcuts;
  };
  // A trailing group in parentheses counts as the identifier when it holds hex digits or dashes
  // and is long enough: "1234abcd" with 8 characters is taken, "1234abc" with 7 is not, nor is
  // "1234abcg" because of its g. Otherwise the whole trimmed line serves as both identifier and
  // name, as it also does when nothing stands before the group. In "A (B) (1234abcd)" just the
  // last group is split off. Blank lines yield no entry, and CRLF endings are accepted.
  const std::vector<Case> cases = {
      {"Morning Routine (1A2B3C4D-0000-4000-8000-00000000ABCD)\n",
       {{"1A2B3C4D-0000-4000-8000-00000000ABCD", "Morning Routine"}}},
      {"Notes (old)", {{"Notes (old)", "Notes (old)"}}},
      {"A (B) (1234abcd)", {{"1234abcd", "A (B)"}}},
      {"Short (1234abc)", {{"Short (1234abc)", "Short (1234abc)"}}},
      {"(1234abcd)", {{"(1234abcd)", "(1234abcd)"}}},
      {"Hex only (1234abcg)", {{"Hex only (1234abcg)", "Hex only (1234abcg)"}}},
      {"  One (aaaaaaaa)  \r\n\r\n \t\nTwo\r\nThree",
       {{"aaaaaaaa", "One"}, {"Two", "Two"}, {"Three", "Three"}}},
      {"Tight(bbbbbbbb)", {{"bbbbbbbb", "Tight"}}},
      {"", {}},
      {"\n \n\r\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    EXPECT_EQ(sc::parse_shortcut_list(c.listing), c.shortcuts);
  }
}

TEST(ShortcutsRunChecks, RefusalsComeInOrder) {
  struct Case {
    const char* name;
    std::string id_or_name;
    std::optional<std::string> input;
    std::string refusal;  // empty: accepted
  };
  // The row "dash with bad input" breaks two rules and gets the refusal for the name, which fixes
  // the order. U+3000, the ideographic space, counts as blank like a tab. The limit is inclusive:
  // 1048576 bytes pass and one more is refused. Strings with a NUL are built with an explicit
  // length, since the plain constructor would stop at the NUL and the case would test nothing.
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt, "Shortcut id or name must not be empty"},
      {"blanks", " \t\u3000", std::nullopt, "Shortcut id or name must not be empty"},
      {"nul", std::string("a\0b", 3), std::nullopt, "Shortcut id or name must not contain NUL"},
      {"dash", "  -x", std::nullopt, "Shortcut id or name must not start with '-'"},
      {"dash with bad input", "-x", std::string(1048577, 'a'),
       "Shortcut id or name must not start with '-'"},
      {"input at the limit", "A", std::string(1048576, 'a'), ""},
      {"input past the limit", "A", std::string(1048577, 'a'),
       "Shortcut input exceeds 1048576 bytes"},
      {"nul input", "A", std::string("x\0", 2), "Shortcut input must not contain NUL"},
      {"inner dash", "a-b", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = sc::validate_run_input({c.id_or_name, c.input});
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked);
    } else {
      // ASSERT rather than EXPECT, because reading the error of an accepted result would be
      // meaningless.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().variant(), platform::PlatformError::Variant::InvalidInput);
      EXPECT_EQ(checked.error().message(), c.refusal);
    }
  }
}

TEST(ShortcutsRunChecks, ExitErrorsNameTheVerbAndStatus) {
  struct Case {
    sc::Captured captured;
    const char* message;
  };
  // Standard error is trimmed before it is appended, and when nothing is left the colon goes too,
  // as with " \n". A missing exit code is printed as the word "signal". The stray byte 0xff
  // becomes U+FFFD, so the message stays valid UTF-8.
  const std::vector<Case> cases = {
      {{"", "  no such shortcut\n", 1, false},
       "shortcuts run exited with code 1: no such shortcut"},
      {{"", "", 1, false}, "shortcuts run exited with code 1"},
      {{"", " \n", std::nullopt, false}, "shortcuts run exited with code signal"},
      {{"", "bad \xff\n", 2, false}, "shortcuts run exited with code 2: bad \uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sc::exit_error("run", c.captured).message(), c.message);
    EXPECT_EQ(sc::exit_error("run", c.captured).variant(), platform::PlatformError::Variant::OsApi);
  }
}

// Runs real bash scripts in place of the tool, each test in a folder of its own. The folder's name
// joins the process id and the test's name, so test processes running side by side do not
// overwrite each other's scripts; TearDown removes it with all it holds.
class FakeShortcutsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvo-shortcuts-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Every call writes to the same path, so a second script in one test replaces the first, and a
  // tool value obtained earlier would then run the new body. Tests that need several scripts
  // therefore run each one before making the next.
  sc::ShortcutsTool tool(const std::string& body,
                         std::chrono::nanoseconds limit = std::chrono::seconds(300)) {
    return {write_script(folder_ / "shortcuts", body), limit};
  }
  Expected<std::string, platform::PlatformError> run(const sc::ShortcutsTool& tool,
                                                     std::string name,
                                                     std::optional<std::string> input = {}) {
    return sc::run_shortcut(reactor_, tool, {std::move(name), std::move(input)});
  }

  std::filesystem::path folder_;
  platform::ProcessReactor reactor_;
};

TEST_F(FakeShortcutsTool, CommandLinesAndStandardInput) {
  // Each argument on a line of its own, then where standard input comes from and what it holds.
  const auto echo = tool(R"(printf '%s\n' "$@"; readlink /proc/self/fd/0 | sed 's/:.*//'; cat)");
  // The name is trimmed before it becomes an argument. No input and empty input look alike to the
  // tool: no extra arguments, and /dev/null to read. Non-empty input adds "--input-path -" and
  // arrives through a pipe; readlink prints something like "pipe:[123]" for it, which sed cuts to
  // "pipe" so that the expected text is stable.
  EXPECT_EQ(*run(echo, "  Morning Routine \t"), "run\nMorning Routine\n/dev/null\n");
  EXPECT_EQ(*run(echo, "Morning", ""), "run\nMorning\n/dev/null\n");
  EXPECT_EQ(*run(echo, "Morning", "hello\n"), "run\nMorning\n--input-path\n-\npipe\nhello\n");
  auto listed = sc::list_shortcuts(reactor_, echo);
  ASSERT_TRUE(listed);
  // The script echoes its command line, and the listing parser then reads those lines as
  // shortcuts. None ends in an identifier, so each appears twice in its entry, which shows the
  // exact arguments and that a listing gets no input.
  EXPECT_EQ(*listed, (std::vector<sc::ShortcutInfo>{{"list", "list"},
                                                    {"--show-identifiers", "--show-identifiers"},
                                                    {"/dev/null", "/dev/null"}}));
}

TEST_F(FakeShortcutsTool, OutputComesWholeUpToItsCap) {
  const std::string mebibyte(1048576, 'x');
  // A mebibyte each way is more than a pipe holds by default on Linux, so input must be written
  // while output is read. Writing it all first would leave cat blocked on its full output and the
  // run stuck.
  EXPECT_EQ(*run(tool("cat"), "Echo", mebibyte), mebibyte);
  // The shell's printf turns \xff into a byte that is not valid UTF-8, which comes back as U+FFFD.
  // Both final newlines survive, because output is not trimmed as error text is.
  EXPECT_EQ(*run(tool("printf 'a\\xffb\\n\\n'"), "Bytes"), "a\uFFFDb\n\n");
  // A tool that stops reading at once: the rest of the input is dropped, the run goes on.
  EXPECT_EQ(*run(tool("exec 0<&-; echo done"), "Closer", mebibyte), "done\n");

  // Exactly 8388608 bytes is still allowed. Zero bytes are valid UTF-8, so decoding does not
  // change the size compared below.
  auto whole = run(tool("head -c 8388608 /dev/zero"), "Full");
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(whole->size(), 8388608u);
  // The first script is one byte over the cap and would end by itself; "yes" never ends, so the
  // run has to stop the tool once the cap is passed instead of waiting for it to exit.
  for (const char* body : {"head -c 8388609 /dev/zero", "yes"}) {
    SCOPED_TRACE(body);
    auto over = run(tool(body), "Over");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(),
              "OS API error: Shortcut output exceeded 8388608 bytes and was stopped");
  }
}

TEST_F(FakeShortcutsTool, FailuresCarryStatusAndStandardError) {
  struct Case {
    const char* body;
    const char* display;
  };
  // The last script kills its own shell ($$), so there is no exit code to report, yet the text it
  // wrote before dying is kept.
  const std::vector<Case> cases = {
      {"echo 'Shortcut not found' >&2; exit 1",
       "OS API error: shortcuts run exited with code 1: Shortcut not found"},
      {"exit 3", "OS API error: shortcuts run exited with code 3"},
      {"echo dying >&2; kill -9 $$", "OS API error: shortcuts run exited with code signal: dying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto failed = run(tool(c.body), "Failing");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), c.display);
  }
  // Much standard error is drained, not kept: the run is not stalled and the message is bounded.
  auto chatty = run(tool("head -c 4000000 /dev/zero | tr '\\0' e >&2; exit 1"), "Chatty");
  ASSERT_FALSE(chatty);
  // Of the 4000000 bytes written, 65536 reach the message, after the fixed prefix.
  EXPECT_EQ(chatty.error().message().size(),
            std::string("shortcuts run exited with code 1: ").size() + 65536);

  // The program does not exist, so this fails at the start of the process, before there is any
  // exit status, and the message carries the system's own error text.
  auto missing = sc::run_shortcut(reactor_, {folder_ / "absent", sc::kTimeLimit}, {"A", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to run shortcuts: No such file or directory");
}

// Asks ps for the state alone; the "=" after stat suppresses the header, so no line at all means
// that no such process exists.
bool process_gone(const std::string& pid) {
  // A zombie that nobody has reaped yet is gone as far as running goes.
  std::FILE* ps = ::popen(("ps -o stat= -p " + pid).c_str(), "r");
  char state[16] = {};
  const bool read = std::fgets(state, sizeof state, ps) != nullptr;
  ::pclose(ps);
  return !read || state[0] == 'Z';
}

TEST_F(FakeShortcutsTool, TheTimeLimitStopsTheToolAndItsChildren) {
  const auto pid_file = folder_ / "grandchild.pid";
  // The shell leaves a sleeping child behind and waits for it. That child inherits the output
  // pipe, so stopping only the shell would leave both the process and the open pipe for up to 60
  // seconds.
  const auto slow =
      tool("sleep 60 & echo $! > '" + pid_file.string() + "'; wait", std::chrono::seconds(1));
  const auto started = std::chrono::steady_clock::now();
  auto stopped = run(slow, "Slow");
  // Ten seconds leaves a slow machine ample room over the limit of 1 second, yet is far below the
  // 60 seconds of the sleep, so waiting for the child would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "Shortcut did not finish within 1 seconds and was stopped");
  std::string grandchild;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(process_gone(grandchild)) << grandchild;
  // A stopped run must also leave nothing registered with the reactor, which later runs share.
  EXPECT_EQ(reactor_.watched(), 0u);
}

TEST(ShortcutsCommands, ChecksComeBeforeTheMissingTool) {
  TestApp app;
  grant_permissions(app, "ext.none", {});
  grant_permissions(app, "ext.runner", {"shortcuts:run", "shortcuts:read"});
  auto& page = app.page("main");
  const std::string unavailable =
      "Platform error: Unsupported platform operation: Shortcuts are not available on this system";
  struct Case {
    const char* command;
    json args;
    std::string detail;
  };
  // Calls without an extensionId, or with "kelvo", pass the permission check though nothing was
  // granted to them here. The blank name is sent twice: ext.none gets the permission refusal and
  // ext.runner the validation one, so the permission comes first. Likewise "-rf" is refused for
  // its name and not for the missing tool.
  const std::vector<Case> cases = {
      {"shortcuts_list", json::object(), unavailable},
      {"shortcuts_list", {{"extensionId", "kelvo"}}, unavailable},
      {"shortcuts_list",
       {{"extensionId", "ext.none"}},
       "Permission denied: Extension \"ext.none\" requires the \"shortcuts:read\" permission."},
      {"shortcuts_run", {{"idOrName", "Morning"}}, unavailable},
      {"shortcuts_run",
       {{"extensionId", "ext.none"}, {"idOrName", " "}},
       "Permission denied: Extension \"ext.none\" requires the \"shortcuts:run\" permission."},
      {"shortcuts_run",
       {{"extensionId", "ext.runner"}, {"idOrName", " "}},
       "Validation error: Shortcut id or name must not be empty"},
      {"shortcuts_run",
       {{"extensionId", "ext.runner"}, {"idOrName", "-rf"}, {"input", nullptr}},
       "Validation error: Shortcut id or name must not start with '-'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(refusal_detail(page.invoke(c.command, c.args)), c.detail);
  }
  // Decoding comes first of all.
  const auto undecodable =
      page.invoke("shortcuts_run", {{"extensionId", "ext.none"}, {"idOrName", 5}});
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().is_string()) << undecodable.error().dump();
}

TEST(ShortcutsCommands, AToolNamedForTestsIsListedAndRun) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("kelvo-shortcuts-app-" + std::to_string(::getpid()));
  // The first argument is the verb and the second the shortcut's name: "list" prints two lines,
  // "Fail" exits with an error, and any other name returns its input through cat.
  const auto program = write_script(folder / "shortcuts", R"(
if [ "$1" = list ]; then printf 'Morning Routine (1A2B3C4D-0000-4000-8000-00000000ABCD)\nNotes (old)\n'; exit 0; fi
if [ "$2" = Fail ]; then echo 'no such shortcut' >&2; exit 1; fi
cat)");
  // The variable points the application at the script, which makes both commands work on a system
  // where they otherwise report that shortcuts are not available.
  TestApp app(TestAppOptions{.variables = {{"KELVO_SHORTCUTS_TOOL", program.string()}}});
  auto& page = app.page("main");
  auto listed = page.invoke("shortcuts_list", json::object());
  ASSERT_TRUE(listed) << listed.error().dump();
  EXPECT_EQ(listed->dump(),
            R"js([{"id":"1A2B3C4D-0000-4000-8000-00000000ABCD","name":"Morning Routine"},)js"
            R"js({"id":"Notes (old)","name":"Notes (old)"}])js");
  EXPECT_EQ(*page.invoke("shortcuts_run", {{"idOrName", "Echo"}, {"input", "text\n"}}), "text\n");
  EXPECT_EQ(refusal_detail(page.invoke("shortcuts_run", {{"idOrName", "Fail"}})),
            "Platform error: OS API error: shortcuts run exited with code 1: no such shortcut");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvo::testing
