// Trust on X11 is the display answering: a private Xvfb, none, and one that
// has gone away.

#include <gtest/gtest.h>

#include <memory>

#include "kelvo/platform/input.h"
#include "private_xvfb.h"

namespace kelvo::platform {
namespace {

TEST(AccessibilityTrust, FollowsTheDisplay) {
  std::string gone;
  {
    testing::PrivateXvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
    EXPECT_TRUE(is_accessibility_trusted(xvfb.display()));
    gone = xvfb.display();
  }
  EXPECT_FALSE(is_accessibility_trusted(gone)) << "the server has ended";
  EXPECT_FALSE(is_accessibility_trusted(""));
  EXPECT_FALSE(is_accessibility_trusted("not a display"));
  open_accessibility_prefs();  // opens nothing, whatever the display
}

}  // namespace
}  // namespace kelvo::platform
