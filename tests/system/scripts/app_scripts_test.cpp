// The scripts commands in the whole application: directories, the change
// event through the event bridge, scans, the execute-bit repair and the
// inline runs a reveal wakes.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "kelvo/scripts/scanner.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::testing {
namespace {

using namespace std::chrono_literals;
using json = kelvo::Json;

TEST(ScriptsInTheApp, DirectoriesScansAndRepairsAnnounceTheirChanges) {
  TempDir scripts;
  // Resolved up front because the listed directory is compared with this exact string, and the
  // temp path may itself contain a symbolic link.
  const std::string dir = std::filesystem::canonical(scripts.path()).string();
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the mode is set. Mode 0644 lacks the execute bit, which is what the first rescan must
  // report.
  std::ofstream(dir + "/hello.sh") << "#!/bin/sh\n# @kelvo.title Hello\necho hi\n";
  ::chmod((dir + "/hello.sh").c_str(), 0644);
  TestApp app;
  auto& page = app.page("main");
  ASSERT_TRUE(app.invoke("main", "scripts_add_directory", {{"path", dir}}));
  // Adding the same directory again succeeds and leaves one entry in the list, yet the test still
  // waits for a second change event.
  ASSERT_TRUE(app.invoke("main", "scripts_add_directory", {{"path", dir}}));
  EXPECT_EQ(*app.invoke("main", "scripts_list_directories", json::object()), json({dir}));
  // Polls for about ten seconds at least; running out is not an error here, the expectation after
  // the loop reports it.
  for (int spin = 0; spin < 10'000 && page.events_named("scripts:changed").size() < 2; ++spin)
    std::this_thread::sleep_for(1ms);
  EXPECT_GE(page.events_named("scripts:changed").size(), 2u);

  auto report = *app.invoke("main", "scripts_rescan", json::object());
  ASSERT_EQ(report["issues"].size(), 1u);
  EXPECT_EQ(report["issues"][0]["fix"], "makeExecutable");
  ASSERT_TRUE(app.invoke("main", "scripts_make_executable",
                         {{"path", report["issues"][0]["absolutePath"]}}));
  report = *app.invoke("main", "scripts_rescan", json::object());
  ASSERT_EQ(report["scripts"].size(), 1u);
  EXPECT_EQ(report["scripts"][0]["displayName"], "Hello");
  // This path lies outside the added directory, so the repair must not touch it.
  auto refused = app.invoke("main", "scripts_make_executable", {{"path", "/bin/sh"}});
  EXPECT_FALSE(refused);

  EXPECT_TRUE(app.invoke("main", "scripts_pick_directory", json::object())->is_null());
  ASSERT_TRUE(app.invoke("main", "scripts_remove_directory", {{"path", dir}}));
  EXPECT_TRUE(app.invoke("main", "scripts_list_directories", json::object())->empty());
}

// Showing the launcher wakes the inline scheduler: a due time that passed
// while it was hidden becomes one run at the reveal.
TEST(ScriptsInTheApp, ShowingTheLauncherRunsWhatFellDueWhileHidden) {
  TempDir scripts;
  const std::string dir = std::filesystem::canonical(scripts.path()).string();
  const std::string path = dir + "/tick.sh";
  std::ofstream(path) << "#!/bin/sh\necho tick\n";
  ::chmod(path.c_str(), 0755);
  TestApp app;
  auto& page = app.page("main");
  // Answers the real count, not the requested one, so the equality checks of the callers also
  // catch a surplus tick that has already arrived.
  auto ticks = [&](std::size_t at_least) {
    for (int spin = 0; spin < 10'000 && page.events_named("scripts:inline:tick").size() < at_least;
         ++spin)
      std::this_thread::sleep_for(1ms);
    return page.events_named("scripts:inline:tick").size();
  };
  // Shown before the script is set, so the first run happens at once and the count starts from one
  // tick.
  ASSERT_TRUE(app.invoke("main", "show", {}));
  ASSERT_TRUE(app.invoke("main", "scripts_add_directory", {{"path", dir}}));
  const json spec = {{"dynamicId", scripts::dynamic_id(path)},
                     {"absolutePath", path},
                     {"refreshTimeSeconds", 10u}};
  auto set = app.invoke("main", "scripts_set_inline_scripts", {{"specs", json::array({spec})}});
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(ticks(1), 1u);

  const struct {
    std::string name;
    std::function<void()> reveal;
  } reveals[] = {
      {"the show command", [&] { ASSERT_TRUE(app.invoke("main", "show", {})); }},
      {"a second launch with --show-on-start",
       [&] {
         app.app().on_second_launch({{"/usr/bin/kelvo", "--show-on-start"}, "/"});
         app.pump();
       }},
  };
  // The count goes from 1 after the script is set to 2 after the show command and 3 after the
  // second launch.
  std::size_t expected = 1;
  for (const auto& reveal : reveals) {
    ASSERT_TRUE(app.invoke("main", "hide", {}));
    // Eleven seconds pass the ten-second refresh time, so a run falls due while the launcher is
    // hidden; the count must stay put until the reveal.
    app.advance(11s);
    EXPECT_EQ(page.events_named("scripts:inline:tick").size(), expected) << reveal.name;
    reveal.reveal();
    ++expected;
    EXPECT_EQ(ticks(expected), expected) << reveal.name;
  }
}

}  // namespace
}  // namespace kelvo::testing
