// A hostile extension's message text: one whose first member nests 300,000
// deep is refused as text that is not JSON, with the depth named, and one of
// 100,000 other members is read.

#include <gtest/gtest.h>

#include "hostile_json.h"
#include "kelvo/extension_runtime/wire.h"

namespace kelvo::extension_runtime {
namespace {

using kelvo::testing::deep_first_member;
using kelvo::testing::wide_object;

TEST(HostileRuntimeMessage, ADeepMessageIsNotJsonAndAWideOneIsRead) {
  const std::string members = R"("kind":"command","payload":7,"source":"search")";
  try {
    parse_pending_message_text(deep_first_member("extra", members));
    ADD_FAILURE() << "a message nested 300,000 deep was read";
  } catch (const WireError& error) {
    const std::string text = error.what();
    EXPECT_TRUE(text.starts_with("message is not JSON: ")) << text;
    EXPECT_NE(text.find("nested deeper than 512 levels"), std::string::npos) << text;
  }

  const auto wide = parse_pending_message_text(wide_object(members));
  EXPECT_EQ(wide.kind, MessageKind::Command);
  EXPECT_EQ(wide.payload, 7);
  EXPECT_EQ(wide.source, TriggerSource::Search);
}

}  // namespace
}  // namespace kelvo::extension_runtime
