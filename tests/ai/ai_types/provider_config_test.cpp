// Decoding the provider settings that the front end passes with a request.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kelvo/ai_types/provider_config.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {
namespace {

// Checks how provider settings are decoded, from an object by key or from a sequence of thirteen
// values by position, and how three helpers interpret the result. Texts that should read go
// through read_or_fail and are compared with a whole ProviderConfig, so a stray member shows up as
// a difference. Texts that should be refused go straight to the reader, and the exact message is
// compared.
constexpr const char* kTwelveNulls = "null,null,null,null,null,null,null,null,null,null,null,null";

// Reports a refused text as a failure and carries on with a default config. ADD_FAILURE is used
// because the ASSERT macros return without a value and so cannot stand in a function that returns
// one. A default that happens to equal the expected config does not hide the refusal, since the
// failure is already recorded.
ProviderConfig read_or_fail(const std::string& text) {
  auto read = read_provider_config(kelvo::Json::parse(text));
  if (!read) ADD_FAILURE() << text << ": " << read.error().message;
  return read.value_or(ProviderConfig{});
}

TEST(ProviderConfigReader, TheSmallestConfigLeavesEverythingElseAbsent) {
  const ProviderConfig config = read_or_fail(R"({"enabled":true})");
  EXPECT_EQ(config, ProviderConfig{.enabled = true});
  // Without a provider type the kind is the id passed in. The test with every member set covers
  // the other case, where the type wins over the id.
  EXPECT_EQ(provider_kind(config, "anthropic"), "anthropic");
  EXPECT_FALSE(connects_through_cli(config));
  EXPECT_FALSE(uses_responses_api(config));
}

TEST(ProviderConfigReader, EveryMemberByKeyAndByPosition) {
  // The members stand here in the order that the positional form uses, from enabled as the first
  // value to the headers as the thirteenth. The token limit is the largest that 32 unsigned bits
  // hold, and the second header checks that an empty value is kept.
  const ProviderConfig full{.enabled = true,
                            .name = "Work",
                            .provider_type = "custom",
                            .base_url = "http://localhost:8080/v1",
                            .last_model_id = "m",
                            .open_ai_api_mode = "responses",
                            .hosted_web_search = true,
                            .reasoning_effort = "high",
                            .temperature = 0.5,
                            .max_tokens = 4294967295u,
                            .connection_mode = "cli",
                            .cli_binary_path = "/opt/codex",
                            .custom_headers = {{{"X-A", "1"}, {"X-B", ""}}}};
  EXPECT_EQ(
      read_or_fail(
          R"({"enabled":true,"name":"Work","providerType":"custom","baseUrl":"http://localhost:8080/v1",)"
          R"("lastModelId":"m","openAIApiMode":"responses","hostedWebSearch":true,"reasoningEffort":"high",)"
          R"("temperature":0.5,"maxTokens":4294967295,"connectionMode":"cli","cliBinaryPath":"/opt/codex",)"
          R"("customHeaders":{"X-A":"1","X-B":""}})"),
      full);
  EXPECT_EQ(
      read_or_fail(
          R"([true,"Work","custom","http://localhost:8080/v1","m","responses",true,"high",0.5,)"
          R"(4294967295,"cli","/opt/codex",{"X-A":"1","X-B":""}])"),
      full);
  // The id is work, but the config names custom as its type, so the id is ignored.
  EXPECT_EQ(provider_kind(full, "work"), "custom");
  EXPECT_TRUE(connects_through_cli(full));
  EXPECT_TRUE(uses_responses_api(full));
}

TEST(ProviderConfigReader, ReadsLeniently) {
  struct Case {
    const char* label;
    std::string text;
    ProviderConfig expected;
  };
  // An expected {} is a default config, in which enabled is false. Unknown keys are skipped, and
  // keys are case-sensitive, so openaiApiMode sets nothing. The last row is false followed by
  // twelve nulls, thirteen values in all: each optional member may be null by position as well as
  // by key.
  const Case cases[] = {
      {"an old key member is skipped", R"({"enabled":false,"apiKey":"sk-1"})", {}},
      {"the lower-case mode key is unknown",
       R"({"enabled":true,"openaiApiMode":"responses"})",
       {.enabled = true}},
      {"a whole temperature is a float",
       R"({"enabled":true,"temperature":1})",
       {.enabled = true, .temperature = 1.0}},
      {"null is absent",
       R"({"enabled":true,"customHeaders":null,"maxTokens":null,"hostedWebSearch":null,"name":null})",
       {.enabled = true}},
      {"the largest and smallest token limits",
       R"({"enabled":true,"maxTokens":0})",
       {.enabled = true, .max_tokens = 0}},
      {"a limit as an integer",
       R"({"enabled":true,"maxTokens":2048})",
       {.enabled = true, .max_tokens = 2048}},
      {"an upper-case mode is kept as given",
       R"({"enabled":true,"connectionMode":"CLI"})",
       {.enabled = true, .connection_mode = "CLI"}},
      {"thirteen values, nulls allowed", std::string("[false,") + kTwelveNulls + "]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_or_fail(c.text), c.expected) << c.label;
  // The mode is stored as sent but compared by exact case, so CLI does not count as cli.
  EXPECT_FALSE(connects_through_cli(read_or_fail(R"({"enabled":true,"connectionMode":"CLI"})")));
}

TEST(ProviderConfigReader, RefusesWithTheDecodersText) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Number kinds are strict for the token limit: 2048.0 is refused as a floating point although it
  // is whole, and 4294967296 is one past the largest value. A wrong kind gives "invalid type", an
  // integer out of range "invalid value". Null is refused for enabled, the one required member. In
  // the two rows of fourteen values a bad first element is reported ahead of the length, so
  // elements are read before surplus ones are counted.
  const Case cases[] = {
      {R"({})", "missing field `enabled`"},
      {R"({"name":"x"})", "missing field `enabled`"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"enabled":true,"maxTokens":2048.0})",
       "invalid type: floating point `2048.0`, expected u32"},
      {R"({"enabled":true,"maxTokens":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"enabled":true,"maxTokens":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"enabled":true,"customHeaders":{"X-A":"1","X-B":2}})",
       "invalid type: integer `2`, expected a string"},
      {R"({"enabled":true,"customHeaders":["X"]})", "invalid type: sequence, expected a map"},
      {R"({"enabled":true,"temperature":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"enabled":true,"hostedWebSearch":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      // Members are met in key order, whatever order they were sent in.
      {R"({"name":3,"enabled":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"providerType":1,"baseUrl":2,"enabled":true})",
       "invalid type: integer `2`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct ProviderConfig"},
      {R"(7)", "invalid type: integer `7`, expected struct ProviderConfig"},
      {R"(null)", "invalid type: null, expected struct ProviderConfig"},
      {R"([true])", "invalid length 1, expected struct ProviderConfig with 13 elements"},
      {R"([])", "invalid length 0, expected struct ProviderConfig with 13 elements"},
      {std::string("[true,") + kTwelveNulls + ",null]",
       "invalid length 14, expected fewer elements in array"},
      {std::string("[1,") + kTwelveNulls + ",null]",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    const auto read = read_provider_config(kelvo::Json::parse(c.text));
    // An accepted text yields the empty string, which equals no expected message, so these rows
    // also fail if the reader becomes more lenient.
    EXPECT_EQ(read ? "" : read.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace kelvo::ai_types
