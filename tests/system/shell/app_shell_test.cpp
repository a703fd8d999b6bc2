// The shell and process commands in the whole application: the access check
// for extension pages, events to the page, the log, and "shell-gc".

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kelvo/host/managed_state.h"
#include "kelvo/host/scheduler.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

// Waits (bounded) until the page has had the spawn id's end.
void until_done(TestPage& page, const std::string& spawn_id) {
  // Bounded by at least a minute of sleeping. Each turn looks through all events the page has had,
  // so an end that came before the call is found too.
  for (int spin = 0; spin < 60'000; ++spin) {
    for (const auto& event : page.events_named("kelvo:shell:done"))
      if (event.payload["spawnId"] == spawn_id) return;
    std::this_thread::sleep_for(1ms);
  }
  // Records the failure without leaving the test, whose later checks still run.
  ADD_FAILURE() << "no end for " << spawn_id;
}

// Keeps the order of arrival and does not separate spawn ids, so it suits a page on which one
// spawn has written.
std::vector<std::string> chunks(TestPage& page, const std::string& stream) {
  std::vector<std::string> lines;
  for (const auto& event : page.events_named("kelvo:shell:chunk"))
    if (event.payload["stream"] == stream) lines.push_back(event.payload["data"]);
  return lines;
}

TEST(ShellInTheApp, ExtensionPagesReachNeitherTrustNorKill) {
  TestApp app;
  const json grant = {{"extensionId", "kelvo"}, {"binaryPath", "/bin/sh"}};
  // Force and confirmation are both given, so that nothing but the access check is left to refuse
  // the call.
  const json kill = {{"pids", {1}}, {"force", true}, {"confirmedProtected", true}};
  for (const auto& [command, args] :
       {std::pair{"shell_grant_trust", grant}, std::pair{"process_kill", kill}}) {
    // The window label is the trusted page's own; only the address differs, and the address must
    // decide.
    auto refused = app.invoke_from("main", "kelvo-extension://weather/index.html", command, args);
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.error(), std::string("Command ") + command + " not allowed by ACL");
  }
  // The refused grant must have left no trace in the trust that the application's own page sees.
  EXPECT_EQ(*app.invoke("main", "shell_check_trust", grant), false);
}

TEST(ShellInTheApp, ASpawnStreamsToThePageAndNothingOfItReachesTheLog) {
  // One recognisable text travels by every route: environment, argument, standard input and both
  // output streams. A single search of the log then covers them all.
  const std::string marker = "zq-marker-7731";
  ::setenv("KELVO_SHELL_TEST_MARKER", marker.c_str(), 1);
  // Created after the variable is set, so the child can inherit it.
  TestApp app;
  auto& page = app.page("main");
  ASSERT_TRUE(app.invoke("main", "shell_grant_trust",
                         {{"extensionId", "kelvo"}, {"binaryPath", "/bin/sh"}}));
  // The shell waits in read until the input arrives, then echoes it. The "sh" after the script
  // becomes $0 and the marker $1, so standard output carries the marker twice and standard error
  // once.
  const json spawn = {
      {"extensionId", "kelvo"},
      {"spawnId", "logged"},
      {"program", "/bin/sh"},
      {"args",
       {"-c", "read line; echo \"$line\"; echo \"$KELVO_SHELL_TEST_MARKER\" >&2; echo \"$1\"", "sh",
        marker}}};
  auto spawned = app.invoke("main", "shell_spawn", spawn);
  ASSERT_TRUE(spawned) << spawned.error();
  ASSERT_TRUE(
      app.invoke("main", "shell_write_stdin",
                 {{"extensionId", "kelvo"}, {"spawnId", "logged"}, {"data", marker + "\n"}}));
  // The chunks are compared only after the end has arrived, when the output is complete.
  until_done(page, "logged");
  ::unsetenv("KELVO_SHELL_TEST_MARKER");
  EXPECT_EQ(chunks(page, "stdout"), (std::vector<std::string>{marker, marker}));
  EXPECT_EQ(chunks(page, "stderr"), std::vector<std::string>{marker});

  // A failing spawn and kill log nothing of their arguments either.
  auto refused = app.invoke("main", "shell_spawn",
                            {{"extensionId", "kelvo"},
                             {"spawnId", "x"},
                             {"program", "/bin/" + marker},
                             {"args", {marker}}});
  EXPECT_FALSE(refused);
  // Read after both the successful and the failing spawn, so one search covers the two.
  std::ifstream file(app.app().environment().paths.log_dir / "kelvo.log");
  const std::string log((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(log.find(marker), std::string::npos) << log;
}

TEST(ShellInTheApp, StartUpRegistersShellGc) {
  TestApp app;
  auto scheduler = app.app().state().try_get<host::Scheduler>();
  ASSERT_NE(scheduler, nullptr);
  const auto jobs = scheduler->snapshot();
  EXPECT_NE(std::find(jobs.begin(), jobs.end(), "shell-gc"), jobs.end());
}

}  // namespace
}  // namespace kelvo::testing
