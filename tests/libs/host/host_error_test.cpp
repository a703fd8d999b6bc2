/*
 * Checks the conversion from HostError to AppError: each kind maps to a fixed variant, and both an
 * address in use and a failed hand-over become Platform.
 */
#include "kelvo/host/host_error.h"

namespace kelvo::host {
namespace {

TEST(HostErrorTest, BecomesTheAppErrorOfItsKindWithItsMessage) {
  const std::vector<std::pair<HostError, AppError::Variant>> cases = {
      {HostError::invalid_input("a window needs a label"), AppError::Variant::Validation},
      {HostError::in_use("another server is answering on /run/x"), AppError::Variant::Platform},
      {HostError::io("cannot lock /run/x: Permission denied"), AppError::Variant::Io},
      {HostError::hand_over("cannot reach the running instance: no answer in time"),
       AppError::Variant::Platform},
  };
  for (const auto& [error, becomes] : cases) {
    const AppError app(error);
    EXPECT_EQ(app.variant(), becomes) << error.message();
    // text() is the bare message, with no prefix added for the variant.
    EXPECT_EQ(app.text(), error.message());
  }
}

}  // namespace
}  // namespace kelvo::host
