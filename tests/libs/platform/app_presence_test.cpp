/*
 * Checks the Linux app listing three ways: against the live /proc, against a small directory tree
 * laid out like it, and against a root that does not exist, which must come back as an error and
 * not as an empty list.
 */
#include "kelvo/platform/app_presence.h"

#include <unistd.h>

#include "temp_directory.h"

namespace kelvo::platform {
namespace {

TEST(LinuxAppPresence, FindsThisProcessInProc) {
  auto presence = make_linux_app_presence();
  auto apps = presence->running_apps();
  ASSERT_TRUE(apps);
  auto self = std::find_if(apps->begin(), apps->end(),
                           [](const RunningApp& app) { return app.pid == ::getpid(); });
  ASSERT_NE(self, apps->end());
  EXPECT_EQ(self->executable, std::filesystem::read_symlink("/proc/self/exe"));
  // A process seen only through /proc has no desktop-file id, so no bundle id names it.
  EXPECT_FALSE(self->bundle_id);
  // is_running gets a process name here, not a bundle id, so the call succeeds and its answer is
  // false.
  EXPECT_FALSE(*presence->is_running(self->name));
  EXPECT_TRUE(presence->running_keys()->empty());
}

TEST(LinuxAppPresence, ReadsAProcTreeAndSkipsWhatIsNotAProcess) {
  kelvo::testing::TempDir proc;
  for (const char* entry : {"42", "7", "self", "cpuinfo"})
    std::filesystem::create_directories(proc / entry);
  kelvo::testing::write_file(proc / "42" / "comm", "firefox\n");
  kelvo::testing::write_file(proc / "self" / "comm", "not-a-pid\n");
  // "7" has no comm: it ended while being read.
  auto apps = make_linux_app_presence(proc.path())->running_apps();
  ASSERT_TRUE(apps);
  // Just 42 is left: cpuinfo is not a number, and self is not one either, although it has a comm.
  ASSERT_EQ(apps->size(), 1u);
  EXPECT_EQ((*apps)[0].pid, 42);
  EXPECT_EQ((*apps)[0].name, "firefox");
  // No exe link was made under 42; the process is still listed, with an empty path.
  EXPECT_TRUE((*apps)[0].executable.empty());
}

TEST(LinuxAppPresence, MissingProcIsAPlatformError) {
  auto apps = make_linux_app_presence("/nonexistent/proc")->running_apps();
  ASSERT_FALSE(apps);
  EXPECT_EQ(apps.error().variant(), kelvo::AppError::Variant::Platform);
}

}  // namespace
}  // namespace kelvo::platform
