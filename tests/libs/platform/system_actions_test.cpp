/*
 * Checks the two texts that belong to a system action: the wire name, which
 * system_action_from_wire turns back into the same action, and the label in plain words. They
 * differ only for actions of two words, such as "lockScreen" and "lock screen".
 */
#include "kelvo/platform/system_actions_backend.h"

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(SystemActions, WireNamesAndLabels) {
  struct Case {
    SystemAction action;
    std::string_view wire;
    std::string_view label;
  };
  for (const Case& c : std::vector<Case>{{SystemAction::Sleep, "sleep", "sleep"},
                                         {SystemAction::Hibernate, "hibernate", "hibernate"},
                                         {SystemAction::LockScreen, "lockScreen", "lock screen"},
                                         {SystemAction::LogOut, "logOut", "log out"},
                                         {SystemAction::Restart, "restart", "restart"},
                                         {SystemAction::ShutDown, "shutDown", "shut down"}}) {
    EXPECT_EQ(wire_name(c.action), c.wire);
    EXPECT_EQ(label(c.action), c.label);
    EXPECT_EQ(system_action_from_wire(c.wire), c.action);
  }
  // Parsing is exact: another case, a label in place of the wire name, a synonym and empty text
  // are all refused.
  for (std::string_view refused : {"LockScreen", "lock screen", "reboot", ""})
    EXPECT_FALSE(system_action_from_wire(refused)) << refused;
}

}  // namespace
}  // namespace kelvo::platform
