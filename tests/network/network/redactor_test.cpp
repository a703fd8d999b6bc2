// Redaction of injected values and their encoded forms from replies.

#include "kelvo/network/redactor.h"

#include <gtest/gtest.h>

#include "kelvo/base/json.h"

namespace kelvo::network {
namespace {

TEST(RedactorTest, EveryFormOfEveryValueBecomesTheMarker) {
  const Redactor redactor({"abc123XYZ789", "a/b c+d\"e"});
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"token abc123XYZ789 end", "token [REDACTED] end"},
      {"YWJjMTIzWFlaNzg5", "[REDACTED]"},  // Base64, no padding needed
      {"abc123XYZ789abc123XYZ789", "[REDACTED][REDACTED]"},
      {"a/b c+d\"e", "[REDACTED]"},
      {"a%2Fb%20c%2Bd%22e", "[REDACTED]"},  // set A
      {"a%2fb%20c%2bd%22e", "[REDACTED]"},
      {"a\\/b c+d\\\"e", "a\\/b c+d\\\"e"},  // the JSON writer leaves the solidus alone
      {"a/b c+d\\\"e", "[REDACTED]"},
      {"YS9iIGMrZCJl", "[REDACTED]"},  // standard Base64
      {"[REDACTED]abc123XYZ789", "[REDACTED][REDACTED]"},
      {"[REDACTED", "[REDACTED"},
      {"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(redactor.redact_str(input), expected) << input;
  EXPECT_EQ(Redactor({"", ""}).redact_str("anything"), "anything");
  EXPECT_EQ(Redactor({}).needle_count(), 0u);
}

TEST(RedactorTest, LongestNeedleWinsAndMarkersAreNeverSearchedAgain) {
  const Redactor redactor({"secretvalue", "secretvalue-extended"});
  EXPECT_EQ(redactor.redact_str("xsecretvalue-extendedx"), "x[REDACTED]x");
  // A needle that would begin inside an existing marker is not looked for there.
  const Redactor inside({"ACTED]tail"});
  EXPECT_EQ(inside.redact_str("[REDACTED]tail"), "[REDACTED]tail");
}

TEST(RedactorTest, EnvelopeRedactsKeysAndStringsOnly) {
  const Redactor redactor({"sk-12345678"});
  kelvo::Json reply = kelvo::Json::parse(
      R"({"body":"got sk-12345678","headers":{"sk-12345678":"x","a":"c2stMTIzNDU2Nzg="},)"
      R"("list":["sk-12345678",12345678,true],"ok":true,"status":200})");
  redactor.redact_envelope(reply);
  EXPECT_EQ(reply.dump(),
            R"({"body":"got [REDACTED]","headers":{"[REDACTED]":"x","a":"[REDACTED]"},)"
            R"("list":["[REDACTED]",12345678,true],"ok":true,"status":200})");
  kelvo::Json clash = kelvo::Json::parse(R"({"k-sk-12345678":1,"k-c2stMTIzNDU2Nzg":2})");
  redactor.redact_envelope(clash);
  EXPECT_EQ(clash.dump(), R"({"k-[REDACTED]":2})");
}

TEST(RedactorTest, FindsNeedlesAtAnyByteOffsetOfBinaryBodies) {
  const Redactor redactor({"sk-12345678"});
  EXPECT_TRUE(redactor.occurs_in(std::string("\x89PNG\0\xff", 6) + "sk-12345678"));
  EXPECT_TRUE(
      redactor.occurs_in("\xff\xfe"
                         "c2stMTIzNDU2Nzg"));
  EXPECT_FALSE(redactor.occurs_in("\xff\xfe sk-1234567"));
}

}  // namespace
}  // namespace kelvo::network
