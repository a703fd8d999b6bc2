/*
 * Decides what a second start of the program asks of the launcher, from its arguments and the
 * build's URL scheme. A link in that scheme yields no launcher action, --show-on-start yields
 * Show, and anything else yields Toggle.
 */
#include "kelvo/launcher/secondary_launch.h"

namespace kelvo::launcher {
namespace {

// The match is exact: a trailing space or capitals give the release scheme.
TEST(DeepLinkScheme, DevelopmentIdentifierExactlyGivesDevScheme) {
  EXPECT_EQ(deep_link_scheme("org.kelvo.dev"), "kelvo-dev");
  EXPECT_EQ(deep_link_scheme("org.kelvo"), "kelvo");
  EXPECT_EQ(deep_link_scheme("org.kelvo.dev "), "kelvo");
  EXPECT_EQ(deep_link_scheme("ORG.KELVO.DEV"), "kelvo");
}

TEST(ClassifySecondaryLaunch, Cases) {
  struct Case {
    std::vector<std::string> args;
    std::string scheme;
    std::optional<LauncherAction> expected;
  };
  // A link wins wherever it stands among the arguments. It needs the scheme in the same case
  // followed by ://, and nothing after that is required.
  const std::vector<Case> cases = {
      {{"/usr/bin/kelvo"}, "kelvo", LauncherAction::Toggle},
      {{"/usr/bin/kelvo", "--show-on-start"}, "kelvo", LauncherAction::Show},
      {{"/usr/bin/kelvo", "kelvo://oauth/callback"}, "kelvo", std::nullopt},
      {{"/usr/bin/kelvo", "--show-on-start", "kelvo://x"}, "kelvo", std::nullopt},
      // The development build does not treat the release scheme as a link.
      {{"/usr/bin/kelvo", "kelvo://x"}, "kelvo-dev", LauncherAction::Toggle},
      {{"/usr/bin/kelvo", "kelvo-dev://x", "--show-on-start"}, "kelvo-dev", std::nullopt},
      {{"/usr/bin/kelvo", "KELVO://x"}, "kelvo", LauncherAction::Toggle},
      {{"/usr/bin/kelvo", "kelvo:/x"}, "kelvo", LauncherAction::Toggle},
      {{"/usr/bin/kelvo", "--show-on-start=1"}, "kelvo", LauncherAction::Toggle},
      {{"/usr/bin/kelvo", "kelvo://"}, "kelvo", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_secondary_launch(c.args, c.scheme), c.expected)
        << ::testing::PrintToString(c.args) << " scheme " << c.scheme;
  }
}

}  // namespace
}  // namespace kelvo::launcher
