/*
 * Runs the application commands from JSON arguments to JSON replies, over a desktop tree in a
 * temporary directory. The fixture puts the services the commands look up into the managed state,
 * with fakes for opening files and for the frontmost application, so the tests can see what was
 * requested without starting anything. Validation and permission failures come back as objects
 * with a kind or a developerDetail. The index watcher is left out of the fixture, and the test
 * that needs it adds it. Starting a desktop entry is checked with a script in place of gio.
 */
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "desktop_tree.h"
#include "index_watcher.h"
#include "kelvo/applications/applications.h"
#include "kelvo/applications/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/workspace.h"
#include "kelvo/search_engine/search_state.h"
#include "open.h"

namespace kelvo::applications {
namespace {
namespace fs = std::filesystem;
using applications::testing::entry;
using json = kelvo::Json;

// tree comes first among the members because the store's database lies in its directory and the
// service takes its environment from it. The tests keep the concrete fake types to steer and
// inspect them, while commands see only the interfaces.
class ApplicationCommandsTest : public kelvo::testing::CommandFixture {
 protected:
  ApplicationCommandsTest() {
    router.add(kApplicationCommands);
    service = std::make_shared<applications::ApplicationService>(tree.environment());
    state.manage(service);
    search = std::make_shared<search_engine::SearchState>(store, search_engine::ItemList{},
                                                          search_engine::FavoriteSet{});
    state.manage(search);
    // Cast to the interface first: managed state is looked up by type, so registering the fake's
    // own type would hide it from commands that ask for an Opener.
    state.manage(std::static_pointer_cast<platform::Opener>(opener));
    state.manage(std::static_pointer_cast<platform::Workspace>(workspace));
    // The registry starts without any registered extension, which is why calls made for other
    // extensions are denied in the tests below.
    state.manage<permission_checks::PermissionChecks>(
        std::make_shared<extension_permissions::ExtensionPermissionRegistry>());
    hub = std::make_shared<index_events::IndexEventHub>();
    state.manage(hub);
  }

  applications::testing::DesktopTree tree;
  storage::DataStore store = *storage::DataStore::initialize(tree.dir / "db");
  std::shared_ptr<applications::ApplicationService> service;
  std::shared_ptr<search_engine::SearchState> search;
  std::shared_ptr<platform::FakeOpener> opener = std::make_shared<platform::FakeOpener>();
  std::shared_ptr<platform::FakeWorkspace> workspace = std::make_shared<platform::FakeWorkspace>();
  std::shared_ptr<index_events::IndexEventHub> hub;
};

TEST_F(ApplicationCommandsTest, SyncAndListReplies) {
  tree.add(tree.sys1, "viewer.desktop", entry("Viewer"));
  auto synced = invoke("sync_application_index", {{"extraPaths", nullptr}});
  ASSERT_TRUE(synced.ok) << *synced.body;
  // Compared as text, so the names and order of the fields count as well as the numbers.
  EXPECT_EQ(synced.body->dump(), R"({"added":1,"removed":0,"total":1})");
  const auto path = (tree.sys1 / "applications/viewer.desktop").string();
  auto listed = invoke("list_applications");
  ASSERT_TRUE(listed.ok) << *listed.body;
  // The id is built from name and path together. bundleId is the name of the desktop file, and an
  // application that was never used has a count of 0 and a null time.
  EXPECT_EQ(*listed.body, json::array({{{"id", search::build_app_id("viewer", path)},
                                        {"name", "Viewer"},
                                        {"path", path},
                                        {"usageCount", 0},
                                        {"lastUsedAt", nullptr},
                                        {"bundleId", "viewer.desktop"},
                                        {"exeName", "true"}}}));
  // An extra path that does not exist is passed over without an error and leaves the list
  // unchanged.
  EXPECT_EQ(*invoke("list_applications", {{"extraPaths", json::array({"/nonexistent"})}}).body,
            *listed.body);
}

TEST_F(ApplicationCommandsTest, ScanPathReplies) {
  // The order is part of the reply: the user's directory first, then the system ones.
  const json defaults = {(tree.user / "applications").string(),
                         (tree.sys1 / "applications").string(),
                         (tree.sys2 / "applications").string()};
  EXPECT_EQ(*invoke("get_default_app_scan_paths").body, defaults);
  EXPECT_EQ(*invoke("normalize_scan_path", {{"path", "  /Apps// "}}).body, "/Apps");
  // Created first so that a missing directory cannot be the reason for the refusal. existingPaths
  // is empty, so the duplicate must come from the default scan paths.
  fs::create_directories(tree.sys1 / "applications");
  auto duplicate =
      invoke("validate_application_scan_path",
             {{"path", (tree.sys1 / "applications").string()}, {"existingPaths", json::array()}});
  EXPECT_EQ(*duplicate.body, (json{{"normalizedPath", nullptr}, {"error", "duplicate"}}));
  fs::create_directories(tree.dir / "mine");
  auto accepted = invoke("validate_application_scan_path", {{"path", (tree.dir / "mine").string()},
                                                            {"existingPaths", json::array()}});
  // The expected path is resolved too, since the temporary directory may itself be reached through
  // a symbolic link.
  EXPECT_EQ(*accepted.body, (json{{"normalizedPath", fs::canonical(tree.dir / "mine").string()},
                                  {"error", nullptr}}));
}

TEST_F(ApplicationCommandsTest, FrontmostApplication) {
  EXPECT_EQ(*invoke("get_frontmost_application").body, nullptr);
  workspace->set_frontmost(platform::RunningApplication{"", "", "Kelvo", 1});
  // An absent path is reported as null, while an empty bundle id and window title stay empty
  // strings.
  EXPECT_EQ(*invoke("get_frontmost_application").body,
            (json{{"name", "Kelvo"}, {"bundleId", ""}, {"path", nullptr}, {"windowTitle", ""}}));
}

TEST_F(ApplicationCommandsTest, OpenRevealAndAdmin) {
  const auto relative = invoke("open_application_path", {{"path", "apps/x.desktop"}});
  ASSERT_FALSE(relative.ok);
  ASSERT_TRUE(relative.body->is_object()) << *relative.body;
  EXPECT_EQ(relative.body->at("developerDetail"),
            "Validation error: path must be absolute: apps/x.desktop")
      << *relative.body;
  EXPECT_TRUE(invoke("open_application_path", {{"path", "/opt/tool/run.sh"}}).ok);
  // A count of one also shows that the refused relative path never reached the opener.
  ASSERT_EQ(opener->opened().size(), 1u);
  EXPECT_EQ(opener->opened()[0].target, "/opt/tool/run.sh");

  const auto file = tree.dir / "viewer.desktop";
  applications::testing::write_file(file, entry("Viewer"));
  EXPECT_TRUE(invoke("reveal_application", {{"path", file.string()}}).ok);
  EXPECT_EQ(opener->opened().back().kind, "reveal");
  // Reveal looks for the file itself and reports not_found, whereas opening passed on an absolute
  // path unchecked.
  const auto missing = invoke("reveal_application", {{"path", (tree.dir / "none").string()}});
  ASSERT_TRUE(missing.body->is_object()) << *missing.body;
  EXPECT_EQ(missing.body->at("kind"), "not_found");

  // With an extensionId the call is stopped by the permission check. Without one it counts as a
  // core call, gets past that check and fails later, in validation, so the two kinds show how far
  // each call came.
  const auto from_extension =
      invoke("run_application_as_admin", {{"extensionId", "ext"}, {"path", file.string()}});
  ASSERT_TRUE(from_extension.body->is_object()) << *from_extension.body;
  EXPECT_EQ(from_extension.body->at("kind"), "permission_denied");
  const auto core = invoke("run_application_as_admin", {{"path", file.string()}});
  EXPECT_EQ(core.body->at("kind"), "validation_failure");
}

// A desktop entry starts through "gio launch" from an argument vector.
TEST_F(ApplicationCommandsTest, DesktopEntriesStartThroughGio) {
  const auto log = tree.dir / "gio-args";
  const auto gio = tree.dir / "fake-gio";
  // The script writes its arguments one per line to a temporary name and then renames it. The loop
  // below waits for the final name, so it cannot read a half-written log.
  applications::testing::write_file(gio, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() +
                                             ".tmp'\nmv '" + log.string() + ".tmp' '" +
                                             log.string() + "'\n");
  fs::permissions(gio, fs::perms::owner_all);
  // The space, semicolon and $(x) would be split or run if a shell were involved. The log must
  // show the path unchanged as a single argument.
  const std::string entry_path = (tree.dir / "my app;$(x).desktop").string();
  ASSERT_TRUE(applications::open_application_path(*opener, entry_path, gio.string()));
  // Launching does not wait for the child, so the log is polled, 20000 times at 100 µs, for at
  // least two seconds in all.
  for (int i = 0; i < 20000 && !fs::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  EXPECT_EQ(kelvo::testing::read_file(log), "launch\n" + entry_path + "\n");
  // Desktop entries bypass the opener; only the gio process may have been started.
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(ApplicationCommandsTest, Subscriptions) {
  // An unknown event type is dropped as long as a valid one remains; a list with only unknown
  // types is refused below.
  const auto ok = invoke(
      "application_index_subscribe",
      {{"extensionId", "kelvo"}, {"eventTypes", json::array({"applications-changed", "unknown"})}});
  ASSERT_TRUE(ok.ok) << *ok.body;
  const auto none = invoke("application_index_subscribe",
                           {{"extensionId", "kelvo"}, {"eventTypes", json::array({"unknown"})}});
  EXPECT_EQ(none.body->at("developerDetail"),
            "Validation error: at least one valid event type required");
  const auto no_id =
      invoke("application_index_subscribe",
             {{"extensionId", nullptr}, {"eventTypes", json::array({"applications-changed"})}});
  EXPECT_EQ(no_id.body->at("developerDetail"),
            "Validation error: extensionId required for subscribe");
  const auto unknown_extension =
      invoke("application_index_subscribe",
             {{"extensionId", "com.other"}, {"eventTypes", json::array({"applications-changed"})}});
  EXPECT_EQ(unknown_extension.body->at("kind"), "permission_denied");
  // Another extension cannot end this subscription, even with the right id. It has to survive the
  // attempt, because the owner's own call succeeds afterwards.
  const auto other = invoke("application_index_unsubscribe",
                            {{"extensionId", "com.other"}, {"subscriptionId", *ok.body}});
  EXPECT_FALSE(other.ok);
  EXPECT_TRUE(invoke("application_index_unsubscribe",
                     {{"extensionId", "kelvo"}, {"subscriptionId", *ok.body}})
                  .ok);
}

TEST_F(ApplicationCommandsTest, ScanPathsNeedTheWatcherAndAreNormalised) {
  // The fixture has no watcher, so the command has nothing to hand the paths to and must fail, not
  // report success.
  EXPECT_FALSE(invoke("set_application_scan_paths", {{"paths", json::array()}}).ok);
  applications::IndexWatcher::Parts parts{service,
                                          search,
                                          nullptr,
                                          hub,
                                          std::make_shared<ManualClock>(),
                                          platform::inotify_stream_factory(),
                                          nullptr};
  int resyncs = 0;
  // Counts the requests and drops the callback, so no real scan runs during the test.
  parts.run_resync = [&resyncs](std::function<void()>) { ++resyncs; };
  state.manage(*applications::IndexWatcher::start(parts, {}));
  fs::create_directories(tree.dir / "extra");
  // The last entry ends in a slash and a space, both of which must be gone from the watched path.
  EXPECT_TRUE(invoke("set_application_scan_paths",
                     {{"paths", json::array({"  ", "///", (tree.dir / "extra").string() + "/ "})}})
                  .ok);
  // Three paths in one call lead to a single resync, not one for each path.
  EXPECT_EQ(resyncs, 1);
  EXPECT_EQ(state.try_get<applications::IndexWatcher>()->watched().back(),
            fs::canonical(tree.dir / "extra"));
}

}  // namespace
}  // namespace kelvo::applications
