// The machine's actions through the application over the recording
// backend: what is listed, what is refused before the platform runs it.

#include <gtest/gtest.h>

#include "kelvo/platform/system_actions_backend.h"
#include "support.h"

namespace kelvo::testing {
namespace {

using json = kelvo::Json;
using platform::SystemAction;

// Sets which actions the recording backend supports, then drives the page's listing and run
// commands against it: refusals by name, one success and one platform failure. The backend's
// performed list is shared by all the steps, so their order matters: it must still be empty after
// the refusals and hold one entry at the end.
TEST(SystemActions, ListedAndRunOnlyWhenSupported) {
  TestApp app;
  auto& page = app.page("main");
  app.system_actions().set_supported({SystemAction::Sleep, SystemAction::LockScreen,
                                      SystemAction::LogOut, SystemAction::Restart,
                                      SystemAction::ShutDown});
  EXPECT_EQ(*page.invoke("system_actions_supported", json::object()),
            json::parse(R"(["sleep","lockScreen","logOut","restart","shutDown"])"));
  EXPECT_EQ(detail(page.invoke("system_action_run", {{"action", "hibernate"}})),
            "Platform error: system action \"hibernate\" is not supported on this machine");
  // Names are matched exactly: a capital, a space or an empty name is refused although lockScreen
  // itself is supported.
  for (const char* refused : {"LockScreen", "lock screen", ""})
    EXPECT_FALSE(page.invoke("system_action_run", {{"action", refused}})) << refused;
  EXPECT_TRUE(app.system_actions().performed().empty());
  EXPECT_TRUE(page.invoke("system_action_run", {{"action", "lockScreen"}}));
  app.system_actions().fail_with(AppError::platform("log out: refused"));
  EXPECT_EQ(detail(page.invoke("system_action_run", {{"action", "logOut"}})),
            "Platform error: log out: refused");
  // logOut was asked for while the backend was failing, so only the earlier lockScreen counts as
  // performed.
  EXPECT_EQ(app.system_actions().performed(),
            (std::vector<SystemAction>{SystemAction::LockScreen}));
}

}  // namespace
}  // namespace kelvo::testing
