#include "kelvo/platform/system_actions_backend.h"

#include "temp_directory.h"

namespace kelvo::platform {
namespace {

TEST(SystemActions, NamesRoundTrip) {
  for (auto action : {SystemAction::LockScreen, SystemAction::Sleep, SystemAction::Restart,
                      SystemAction::ShutDown, SystemAction::LogOut, SystemAction::EmptyTrash}) {
    EXPECT_EQ(system_action_from_string(to_string(action)), action);
  }
  EXPECT_FALSE(system_action_from_string("reboot"));
}

TEST(SystemActions, LinuxCommandsAreArgumentVectors) {
  struct Case {
    SystemAction action;
    std::vector<std::string> argv;
  };
  for (const Case& c : std::vector<Case>{{SystemAction::LockScreen, {"loginctl", "lock-session"}},
                                         {SystemAction::Sleep, {"systemctl", "suspend"}},
                                         {SystemAction::Restart, {"systemctl", "reboot"}},
                                         {SystemAction::ShutDown, {"systemctl", "poweroff"}}}) {
    auto command = linux_system_action_command(c.action);
    ASSERT_TRUE(command);
    std::vector<std::string> argv{command->program};
    argv.insert(argv.end(), command->args.begin(), command->args.end());
    EXPECT_EQ(argv, c.argv) << to_string(c.action);
  }
  EXPECT_FALSE(linux_system_action_command(SystemAction::EmptyTrash));
}

TEST(SystemActions, EmptyTrashClearsFilesAndTheirRecords) {
  kelvo::testing::TempDir trash;
  std::filesystem::create_directories(trash / "files" / "folder");
  std::filesystem::create_directories(trash / "info");
  kelvo::testing::write_file(trash / "files" / "a.txt", "a");
  kelvo::testing::write_file(trash / "info" / "a.txt.trashinfo", "[Trash Info]\n");
  auto backend = make_linux_system_actions_backend(trash.path());
  ASSERT_TRUE(backend->perform(SystemAction::EmptyTrash));
  EXPECT_TRUE(std::filesystem::is_empty(trash / "files"));
  EXPECT_TRUE(std::filesystem::is_empty(trash / "info"));
  // An empty or missing trash is not an error.
  EXPECT_TRUE(
      make_linux_system_actions_backend(trash / "missing")->perform(SystemAction::EmptyTrash));
}

}  // namespace
}  // namespace kelvo::platform
