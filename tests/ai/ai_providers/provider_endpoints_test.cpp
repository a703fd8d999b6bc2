// The public addresses, and the variables that point them elsewhere.

#include <gtest/gtest.h>

#include "kelvo/ai_providers/provider_endpoints.h"
#include "request_cases.h"

namespace kelvo::ai_providers::testing {
namespace {

// An empty value counts as unset and an unrelated name such as OTHER is passed over, so either way
// the result equals a default-built ProviderEndpoints.
TEST(ProviderEndpoints, VariablesReplaceTheDefaultsUnlessEmpty) {
  EXPECT_EQ(endpoints_from_variables({}), ProviderEndpoints{});
  EXPECT_EQ(endpoints_from_variables({{"KELVO_AI_ANTHROPIC_BASE_URL", ""}, {"OTHER", "x"}}),
            ProviderEndpoints{});
}

TEST(ProviderEndpoints, EveryKindGoesWhereItsVariableSays) {
  // The Google base is the one ending in a slash: "/g/" must still give "/g/v1beta/...", with
  // neither a doubled nor a lost slash where the path is joined on.
  const ProviderEndpoints fakes = endpoints_from_variables({
      {"KELVO_AI_ANTHROPIC_BASE_URL", "http://127.0.0.1:1/a"},
      {"KELVO_AI_OPENAI_BASE_URL", "http://127.0.0.1:1/o"},
      {"KELVO_AI_GOOGLE_BASE_URL", "http://127.0.0.1:1/g/"},
      {"KELVO_AI_OLLAMA_BASE_URL", "http://127.0.0.1:1/l"},
      {"KELVO_AI_OPENROUTER_BASE_URL", "http://127.0.0.1:1/r"},
      {"KELVO_AI_OPENROUTER_REFERER", "http://referer"},
  });
  const struct {
    const char* kind;
    const char* url;
  } cases[] = {
      {"anthropic", "http://127.0.0.1:1/a/messages"},
      {"openai", "http://127.0.0.1:1/o/chat/completions"},
      {"google", "http://127.0.0.1:1/g/v1beta/models/m:streamGenerateContent?alt=sse"},
      {"ollama", "http://127.0.0.1:1/l/api/chat"},
      {"openrouter", "http://127.0.0.1:1/r/api/v1/chat/completions"},
  };
  const ai_types::ChatParams params{.model_id = "m", .max_tokens = 1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // No key and no messages are passed, and each kind must still build. Only the finished request
    // is inspected, so nothing has to listen on these addresses.
    const auto request = build_request(fakes, c.kind, {}, std::nullopt, {}, params);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url, c.url);
    // The referer travels as a header instead of in the URL. at() throws when the header is
    // absent, which fails the test.
    if (std::string_view(c.kind) == "openrouter") {
      EXPECT_EQ(request->headers.at("HTTP-Referer"), "http://referer");
    }
  }
}

}  // namespace
}  // namespace kelvo::ai_providers::testing
