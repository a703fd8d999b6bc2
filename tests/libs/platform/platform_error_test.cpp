/*
 * Follows errors from the platform layer into AppError, checking the variant or kind and the exact
 * text at the end. Platform and HTTP errors are built directly, while the opener has to produce
 * its own by refusing a target.
 */
#include "kelvo/platform/platform_error.h"

#include "kelvo/platform/http_client.h"
#include "kelvo/platform/opener.h"

namespace kelvo::platform {
namespace {

TEST(PlatformErrorTest, DisplaysItsPrefixAndBecomesAnAppError) {
  struct Case {
    PlatformError error;
    std::string display;
    AppError::Variant becomes;
    std::string app_message;
  };
  // An invalid input becomes a validation error and carries over its bare message, "bad id". The
  // others keep their whole display text behind "Platform error: ", so two prefixes appear.
  const std::vector<Case> cases = {
      {PlatformError::window_handle("no panel"), "Platform window handle error: no panel",
       AppError::Variant::Platform, "Platform error: Platform window handle error: no panel"},
      {PlatformError::unsupported("no tray"), "Unsupported platform operation: no tray",
       AppError::Variant::Platform, "Platform error: Unsupported platform operation: no tray"},
      {PlatformError::invalid_input("bad id"), "Invalid input: bad id",
       AppError::Variant::Validation, "Validation error: bad id"},
      {PlatformError::os_api("exit 2"), "OS API error: exit 2", AppError::Variant::Platform,
       "Platform error: OS API error: exit 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    const AppError app(c.error);
    EXPECT_EQ(app.variant(), c.becomes) << c.display;
    EXPECT_EQ(app.message(), c.app_message);
  }
}

TEST(PlatformErrorTest, HttpErrorsAreNetworkFailures) {
  // The HTTP error's message is kept behind the network prefix, and the kind is a fixed string.
  const AppError app(HttpError{HttpErrorKind::Transport, "connection refused"});
  EXPECT_EQ(app.kind(), "network_failure");
  EXPECT_EQ(app.message(), "Network error: connection refused");
}

// A target that would read as an option is refused before any program runs.
TEST(PlatformErrorTest, OpenerRefusesOptionLikeTargetsAsInvalidInput) {
  const auto opener = make_linux_opener();
  // The empty target is refused along with the two that begin with a dash.
  for (const std::string target : {"", "-e", "--help"}) {
    const auto opened = opener->open_url(target, std::nullopt);
    ASSERT_FALSE(opened) << target;
    EXPECT_EQ(opened.error().variant(), PlatformError::Variant::InvalidInput) << target;
    EXPECT_EQ(opened.error().message(), "cannot open \"" + target + "\"");
  }
}

}  // namespace
}  // namespace kelvo::platform
