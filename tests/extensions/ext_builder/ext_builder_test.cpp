// The extension builder with a fake bun (Node under a shell wrapper) running a
// fake sidecar as a real child: its command line and key, the events it
// relays, answers, cancels, replaced builds and the children left behind.

#include "kelvo/ext_builder/ext_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "builder_rig.h"
#include "created_extensions.h"
#include "kelvo/base/log.h"
#include "secret_scan.h"
#include "sidecar_lines.h"

namespace kelvo::ext_builder {
namespace {

using rig::BuilderRig;
using rig::put_file;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::string kClosing(kClosingLine);

std::string kind_of(const std::string& line) {
  const auto value = kelvo::Json::parse(line, nullptr, false);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"  // g++ 12 false positive (GCC bug 105329)
#pragma GCC diagnostic ignored "-Wrestrict"
  if (!value.is_object() || !value.contains("kind")) return "(" + line.substr(0, 20) + ")";
#pragma GCC diagnostic pop
  return value["kind"].get<std::string>();
}
std::vector<std::string> kinds_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(kind_of(line));
  return out;
}

// The log's records while it lives.
class LoggedRecords {
 public:
  LoggedRecords()
      : previous_(set_log_sink([this](const LogRecord& record) {
          std::lock_guard lock(mutex_);
          text_ += record.message + "\n";
        })) {}
  ~LoggedRecords() { set_log_sink(previous_); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  LogSink previous_;
};

bool group_is_gone(pid_t group) { return ::kill(-group, 0) == -1 && errno == ESRCH; }
bool process_is_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }
// The reactor reaps on its own thread: wait for the condition, bounded.
template <class F>
bool eventually(F condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(SidecarLinesTest, TellsTerminalLines) {
  struct Case {
    const char* line;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"done","extensionId":"a","path":"/p","smokeSummary":""})", true},
      {R"({"kind":"fail","step":"s","error":"e","log":"l"})", true},
      {R"( {"kind" : "fail"} )", true},
      {R"({"kind":"DONE"})", false},
      {R"({"kind":"step","label":"done"})", false},
      {R"({"kind":["done"]})", false},
      {R"(["done"])", false},
      {R"("done")", false},
      {R"({"kind":"done")", false},
      {R"({"kind":"done"} trailing)", false},
      {"progress 50%", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_terminal_event(c.line), c.terminal) << c.line;
  // Deep nesting costs no stack.
  const std::string deep =
      R"({"kind":"done","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_TRUE(is_terminal_event(deep));
}

TEST(SidecarLinesTest, CutsLinesAndDropsThoseOverTheCap) {
  std::vector<std::string> lines;
  std::vector<std::size_t> dropped;
  SidecarLineSplitter splitter(8);
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  const auto drop = [&](std::size_t size) { dropped.push_back(size); };
  for (const char* piece : {"ab", "c\r\nde", "f\n", "0123456789", "abcdef\nok\n\n", "last"})
    splitter.feed(piece, keep, drop);
  splitter.finish(keep, drop);
  EXPECT_EQ(lines, (std::vector<std::string>{"abc", "def", "ok", "", "last"}));
  EXPECT_EQ(dropped, (std::vector<std::size_t>{16}));
  // Exactly at the cap, with and without a carriage return, is kept.
  lines.clear();
  splitter.feed("12345678\r\n12345678\n123456789\n", keep, drop);
  EXPECT_EQ(lines, (std::vector<std::string>{"12345678", "12345678"}));
}

TEST(ExtBuilderPlacesTest, LooksForExecutableFilesInOrderThenTheRuntimeManager) {
  BuilderRig rig;
  const BuilderPlaces places{rig.exe_dir(), rig.resource_dir(), rig.root() / "dev"};
  EXPECT_EQ(development_name("bun"), std::string("bun-") + KELVO_TEST_TARGET_TRIPLE);
  EXPECT_EQ(binary_candidates(places, "bun"),
            (std::vector<fs::path>{rig.exe_dir() / "bun", rig.resource_dir() / "bun",
                                   rig.root() / "dev" / "binaries" / development_name("bun")}));
  const InstalledRuntime installed = [&](std::string_view) {
    return std::optional(rig.root() / "runtimes" / "bun");
  };
  // A folder named "bun" and a file that cannot run are no runtime.
  fs::create_directories(rig.exe_dir() / "bun");
  EXPECT_EQ(resolve_tool(places, "bun", installed), std::nullopt);
  put_file(rig.root() / "runtimes" / "bun", "#!/bin/sh\n", true);
  put_file(rig.resource_dir() / "bun", "#!/bin/sh\n");
  EXPECT_EQ(resolve_tool(places, "bun", installed), rig.root() / "runtimes" / "bun");
  EXPECT_EQ(resolve_tool(places, "bun", {}), std::nullopt);
  put_file(rig.root() / "dev" / "binaries" / development_name("bun"), "#!/bin/sh\n", true);
  EXPECT_EQ(resolve_tool(places, "bun", installed),
            rig.root() / "dev" / "binaries" / development_name("bun"));
  ::chmod((rig.resource_dir() / "bun").c_str(), 0700);
  EXPECT_EQ(resolve_tool(places, "bun", installed), rig.resource_dir() / "bun");

  // An empty script is passed over for the next place.
  put_file(rig.resource_dir() / "ext-builder" / "sidecar.js", "");
  EXPECT_EQ(resolve_sidecar_js(places), std::nullopt);
  put_file(rig.resource_dir() / "resources" / "ext-builder" / "sidecar.js", "x");
  EXPECT_EQ(resolve_sidecar_js(places),
            rig.resource_dir() / "resources" / "ext-builder" / "sidecar.js");
}

TEST(ExtBuilderPlacesTest, TrustsADevelopmentFolderOnlyWhenOwnedAndNotWritableByOthers) {
  BuilderRig rig;
  const fs::path dev = rig.root() / "tree";
  EXPECT_EQ(trusted_development_dir(dev), std::nullopt);
  fs::create_directories(dev);
  struct Case {
    mode_t mode;
    bool trusted;
  };
  for (const auto& c : {Case{0755, true}, Case{0700, true}, Case{0775, false}, Case{0757, false},
                        Case{01777, false}}) {
    ::chmod(dev.c_str(), c.mode);
    EXPECT_EQ(trusted_development_dir(dev).has_value(), c.trusted) << std::oct << c.mode;
  }
  ::chmod(dev.c_str(), 0755);
  ASSERT_EQ(::chown(dev.c_str(), 65534, 65534) == 0, ::geteuid() == 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(trusted_development_dir(dev), std::nullopt);
  }
}

TEST(ExtBuilderRuntimesTest, ReportsMissingRuntimesInOrderWithTheirSizes) {
  using Answers = std::map<std::string, rig::LookupAnswer>;
  struct Case {
    const char* label;
    bool bun_at_hand;
    bool claude_installed;
    Answers answers;
    std::vector<std::pair<std::string, std::uint64_t>> missing;
    std::vector<std::string> asked;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"both missing",
       false,
       false,
       {{"bun", 90u}, {"claude", 0u}},
       {{"bun", 90}, {"claude", 0}},
       {"bun", "claude"},
       nullptr},
      {"the manager has both",
       false,
       false,
       {{"bun", {}}, {"claude", {}}},
       {},
       {"bun", "claude"},
       nullptr},
      {"bun at hand, claude installed", true, true, {}, {}, {}, nullptr},
      {"claude missing", true, false, {{"claude", 7u}}, {{"claude", 7}}, {"claude"}, nullptr},
      {"the lookup fails first",
       false,
       false,
       {{"bun", std::string("bad name")}},
       {},
       {"bun"},
       "Validation error: bad name"},
      {"the lookup fails second",
       false,
       false,
       {{"bun", 5u}, {"claude", std::string("no dir")}},
       {},
       {"bun", "claude"},
       "Validation error: no dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BuilderRig rig;
    if (c.bun_at_hand) put_file(rig.exe_dir() / "bun", "#!/bin/sh\n", true);
    if (c.claude_installed) {
      put_file(rig.root() / "runtimes" / "claude", "#!/bin/sh\n", true);
      rig.installed["claude"] = rig.root() / "runtimes" / "claude";
    }
    rig.lookup_answers = c.answers;
    auto missing = rig.run(rig.builder().missing_runtimes());
    EXPECT_EQ(rig.asked, c.asked);
    if (c.error) {
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(missing) << missing.error().message();
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& runtime : *missing) got.emplace_back(runtime.name, runtime.size_bytes);
    EXPECT_EQ(got, c.missing);
  }
}

TEST(ExtBuilderStartTest, ChecksTheKeyFirstThenTheRuntimes) {
  BuilderRig rig;
  rig.stored_key = Unexpected(std::string(kKeyNotConfigured));
  auto refused = rig.start_build("normal");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kKeyNotConfigured);
  EXPECT_TRUE(rig.asked.empty());

  BuilderRig missing;
  auto reply = missing.start_build("normal");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"status":"needsRuntimes","runtimes":[{"name":"bun","sizeBytes":1},)"
                           R"({"name":"claude","sizeBytes":2}]})");
  EXPECT_TRUE(missing.consumers.empty());
  auto answer = missing.run(missing.builder().answer("x"));
  EXPECT_EQ(answer.error(), "no active build");
}

TEST(ExtBuilderStartTest, ASidecarOrBunThatCannotBeFoundFailsTheStartAfterRecordingConsumers) {
  BuilderRig rig;
  rig.install_tools();
  fs::remove(rig.resource_dir() / "ext-builder" / "sidecar.js");
  put_file(rig.resource_dir() / "ext-builder" / "sidecar.js", "");
  auto started = rig.start_build("normal");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "extension builder sidecar.js not found");
  EXPECT_EQ(rig.consumers, (std::vector<std::pair<std::string, std::string>>{
                               {"bun", "builtin:ext-builder"}, {"claude", "builtin:ext-builder"}}));
  EXPECT_EQ(rig.run(rig.builder().answer("x")).error(), "no active build");

  BuilderRig no_bun;
  no_bun.lookup_answers = {{"bun", {}}, {"claude", {}}};
  EXPECT_EQ(no_bun.start_build("normal").error(), "bundled bun runtime not found");
}

TEST(ExtBuilderBuildTest, RelaysTheSidecarsLinesTakesAnAnswerAndWritesTheExtension) {
  BuilderRig rig;
  rig.install_tools();
  LoggedRecords logged_records;
  auto started = rig.start_build("normal a pomodoro timer");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->dump(), R"({"status":"started"})");
  auto lines = rig.wait_for_lines(3);
  ASSERT_EQ(kinds_of(lines), (std::vector<std::string>{"verdict", "step", "ask"}));

  auto answered =
      rig.run(rig.builder().answer(R"({"kind":"answer","questionId":"q1","value":"yes"})"));
  ASSERT_TRUE(answered) << answered.error();
  lines = rig.wait_for_lines(5);
  ASSERT_EQ(kinds_of(lines), (std::vector<std::string>{"verdict", "step", "ask", "step", "done"}));
  EXPECT_EQ(kelvo::Json::parse(lines[3])["label"], "answered yes");
  const auto done = kelvo::Json::parse(lines[4]);
  const auto pid = std::stoi(kelvo::Json::parse(lines[1])["detail"].get<std::string>());
  ASSERT_TRUE(eventually([&] { return process_is_gone(pid); }));
  EXPECT_EQ(rig.lines().size(), 5u);  // "done" came: no closing line

  const auto seen = rig.seen();
  EXPECT_EQ(seen["args"], kelvo::Json::array({"--prompt", "normal a pomodoro timer", "--target-dir",
                                              rig.target_dir().string(), "--capability-spec",
                                              rig.spec_dir().string()}));
  EXPECT_EQ(seen["claude"], (rig.resource_dir() / "claude").string());
  EXPECT_EQ(rig.consumers.size(), 2u);

  // What the front end does next: the scan finds no key, the listing shows it.
  const fs::path folder = done["path"].get<std::string>();
  EXPECT_EQ(scan_extension_for_secret(folder, BuilderRig::kKey).value(), std::nullopt);
  const auto created = scan_created_extensions(rig.target_dir());
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].id, "pomodoro-timer");
  EXPECT_EQ(created[0].path, folder.string());

  // The sidecar's error lines reach the log with the key and other secrets masked.
  const std::string logged = logged_records.text();
  EXPECT_THAT(logged, HasSubstr("[ext-builder stderr] debug: calling the API with key [redacted"));
  EXPECT_THAT(logged, Not(HasSubstr(BuilderRig::kKey)));
  EXPECT_THAT(logged, Not(HasSubstr("AKIAIOSFODNN7EXAMPLE")));
  // After the exit an answer meets the closed pipe.
  EXPECT_EQ(rig.run(rig.builder().answer("late")).error(), "Broken pipe");
}

TEST(ExtBuilderBuildTest, EndsEveryOutputWithOneTerminalLine) {
  struct Case {
    const char* prompt;
    std::vector<std::string> lines;  // kinds, or the line itself in parentheses
  };
  const std::vector<Case> cases = {
      {"no-terminal", {"step", "fail"}}, {"DONE", {"DONE", "fail"}},
      {"non-utf8", {"step", "fail"}},    {"crlf-plain-last-without-lf", {"(progress 50%)", "done"}},
      {"huge-line", {"done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    BuilderRig rig;
    rig.install_tools();
    ASSERT_TRUE(rig.start_build(c.prompt));
    auto lines = rig.wait_for_lines(c.lines.size(), std::chrono::seconds(120));
    // The sidecar has ended once its pid's group is gone; nothing more comes.
    const auto pid = rig.seen()["pid"].get<pid_t>();
    ASSERT_TRUE(eventually([&] { return group_is_gone(pid); }));
    lines = rig.lines();
    EXPECT_EQ(kinds_of(lines), c.lines);
    if (c.lines.back() == "fail") {
      EXPECT_EQ(lines.back(), kClosing);
    }
    if (std::string(c.prompt) == "huge-line") {
      EXPECT_EQ(kelvo::Json::parse(lines[0])["smokeSummary"], "after");
    }
  }
}

TEST(ExtBuilderBuildTest, ACancelKillsTheGroupAndStillSendsTheClosingLine) {
  BuilderRig rig;
  rig.install_tools(false);
  // No claude at hand, and none the runtime manager could install: the build starts without it.
  rig.lookup_answers = {{"bun", {}}, {"claude", {}}};
  ASSERT_EQ(rig.start_build("wait for a cancel").value().dump(), R"({"status":"started"})");
  auto lines = rig.wait_for_lines(2);
  ASSERT_EQ(kinds_of(lines), (std::vector<std::string>{"step", "ask"}));
  const auto pid = rig.seen()["pid"].get<pid_t>();
  EXPECT_TRUE(rig.seen()["claude"].is_null());
  EXPECT_FALSE(group_is_gone(pid));

  // The sidecar reads nothing: a long answer fills its pipe and fails after
  // the limit, and a cancel meanwhile does not wait for it.
  auto answer = rig.start(rig.builder().answer(std::string(1 << 20, 'x')));
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  rig.timers().advance(std::chrono::seconds(11));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_THAT(answer.get().error(), HasSubstr("timed out"));
  // The first write is still queued on the full pipe: the next one waits behind it.
  auto second = rig.start(rig.builder().answer(std::string(1 << 20, 'y')));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  auto cancelled = rig.start(rig.builder().cancel());
  EXPECT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_THAT(second.get().error(), ::testing::AnyOf("Broken pipe", "no active build"));

  lines = rig.wait_for_lines(3);
  EXPECT_EQ(lines.back(), kClosing);
  EXPECT_TRUE(eventually([&] { return group_is_gone(pid) && process_is_gone(pid); }));
  EXPECT_EQ(rig.run(rig.builder().answer("x")).error(), "no active build");
  rig.run(rig.builder().cancel());  // nothing held: still fine
}

TEST(ExtBuilderBuildTest, AReplacedBuildRelaysNothingMoreAndOverlappingStartsKeepOne) {
  BuilderRig rig;
  rig.install_tools();
  ASSERT_TRUE(rig.start_build("wait first"));
  ASSERT_EQ(rig.wait_for_lines(2).size(), 2u);
  const auto first = rig.seen()["pid"].get<pid_t>();
  ASSERT_TRUE(rig.start_build("wait second"));
  ASSERT_TRUE(eventually([&] { return group_is_gone(first); }));
  const auto lines = rig.wait_for_lines(4);
  ASSERT_EQ(kinds_of(lines), (std::vector<std::string>{"step", "ask", "step", "ask"}));
  EXPECT_EQ(kelvo::Json::parse(lines[2])["label"], "waiting wait second");

  // Two starts at once: one build stays, the other's group is gone.
  auto a = rig.start(
      rig.builder().start({"wait a", rig.target_dir().string(), rig.spec_dir().string()}));
  auto b = rig.start(
      rig.builder().start({"wait b", rig.target_dir().string(), rig.spec_dir().string()}));
  // Both ended before either is checked: a failed check must not leave the
  // other running on a builder that goes with the rig.
  const auto started_a = a.get();
  const auto started_b = b.get();
  ASSERT_TRUE(started_a);
  ASSERT_TRUE(started_b);
  const auto all = rig.wait_for_lines(6);
  ASSERT_GE(all.size(), 6u);
  const std::string kept = kelvo::Json::parse(all[4])["label"];
  std::vector<pid_t> pids;
  for (std::size_t i = 4; i < all.size(); ++i)
    if (kind_of(all[i]) == "step")
      pids.push_back(std::stoi(kelvo::Json::parse(all[i])["detail"].get<std::string>()));
  ASSERT_EQ(pids.size(), 1u) << "lines of the replaced build were relayed";
  EXPECT_THAT(kept, ::testing::AnyOf("waiting wait a", "waiting wait b"));
  EXPECT_FALSE(group_is_gone(pids[0]));
  rig.run(rig.builder().cancel());
  EXPECT_TRUE(eventually([&] { return group_is_gone(pids[0]); }));
  EXPECT_EQ(rig.wait_for_lines(7).back(), kClosing);
}

}  // namespace
}  // namespace kelvo::ext_builder
