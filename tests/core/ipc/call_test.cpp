#include "kelvo/ipc/call.h"

namespace kelvo::ipc {
namespace {

using json = kelvo::Json;

class CallTest : public ::testing::Test {
 protected:
  Call call_with(json value) {
    request_.args = std::make_shared<const json>(json{{"value", std::move(value)}});
    return Call(request_, state_);
  }

  // The reason after the "invalid args" prefix, or "" when decoding worked.
  template <class T>
  std::string refusal(json value) {
    auto decoded = call_with(std::move(value)).template required<T>("value");
    if (decoded) return "";
    const std::string text = decoded.error().body().template get<std::string>();
    const std::string prefix = "invalid args `value` for command `show`: ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return text.substr(prefix.size());
  }

  host::IpcRequest request_{"main", "", "show", nullptr};
  host::ManagedState state_;
};

TEST_F(CallTest, DecodesIntegersStrictly) {
  EXPECT_EQ(refusal<int>(42), "");
  EXPECT_EQ(refusal<int>(-42), "");
  EXPECT_EQ(refusal<std::uint64_t>(json(std::numeric_limits<std::uint64_t>::max())), "");
  EXPECT_EQ(refusal<std::int64_t>(json(std::numeric_limits<std::int64_t>::min())), "");

  EXPECT_EQ(refusal<int>(1.5), "invalid type: number, expected an integer");
  EXPECT_EQ(refusal<int>(true), "invalid type: boolean, expected an integer");
  EXPECT_EQ(refusal<int>("1"), "invalid type: string, expected an integer");
  EXPECT_EQ(refusal<int>(nullptr), "invalid type: null, expected an integer");
  EXPECT_EQ(refusal<std::uint32_t>(-1),
            "invalid value: -1, expected an integer from 0 to 4294967295");
  EXPECT_EQ(refusal<std::uint8_t>(256), "invalid value: 256, expected an integer from 0 to 255");
  EXPECT_EQ(refusal<std::int8_t>(-129),
            "invalid value: -129, expected an integer from -128 to 127");
  EXPECT_EQ(refusal<std::int64_t>(json(std::numeric_limits<std::uint64_t>::max())),
            "invalid value: 18446744073709551615, expected an integer from -9223372036854775808 "
            "to 9223372036854775807");
}

TEST_F(CallTest, DecodesOtherTypesWithTheJsonLibrary) {
  EXPECT_EQ(refusal<double>(2), "");
  EXPECT_EQ(refusal<double>(2.5), "");
  EXPECT_EQ(refusal<double>(false), "invalid type: boolean, expected a number");
  EXPECT_EQ(refusal<bool>(true), "");
  EXPECT_EQ(refusal<std::vector<std::string>>(json{"a", "b"}), "");
  EXPECT_EQ(refusal<std::string>(5), "invalid type: number, expected a string");
  EXPECT_EQ(refusal<std::string>(nullptr), "invalid type: null, expected a string");
  EXPECT_THAT(refusal<std::vector<std::string>>(json{"a", 1}),
              ::testing::HasSubstr("invalid type: number, expected a string at"));
}

TEST_F(CallTest, BytesPayloadRefusesEveryKey) {
  request_.args = nullptr;
  const Call call(request_, state_);
  const std::string expected =
      "invalid args `value` for command `show`: command show expected a value for key value but "
      "the IPC call used a bytes payload";
  EXPECT_EQ(call.required<int>("value").error().body(), json(expected));
  EXPECT_EQ(call.optional<int>("value").error().body(), json(expected));
}

TEST_F(CallTest, BodyThatIsNotAnObjectHasNoMembers) {
  request_.args = std::make_shared<const json>(json::array({1, 2}));
  const Call call(request_, state_);
  EXPECT_EQ(
      call.required<int>("value").error().body(),
      json("invalid args `value` for command `show`: command show missing required key value"));
  auto absent = call.optional<int>("value");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

TEST_F(CallTest, OptionalRefusesAWrongType) {
  auto decoded = call_with("three").optional<int>("value");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(
      decoded.error().body(),
      json("invalid args `value` for command `show`: invalid type: string, expected an integer"));
}

}  // namespace
}  // namespace kelvo::ipc
