// "agents_editor_list_models" on the real application against a loopback
// HTTPS server standing in for the providers: the listing, the model the
// editor starts on, the provider's failures, and a listing that waits on its
// provider while another call goes through the only async worker.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "kelvo/base/json.h"
#include "loopback_server.h"
#include "test_app.h"
#include "tls_identity.h"

namespace kelvo::agent_editor {
namespace {

using kelvo::Json;
using kelvo::testing::http_response;
using kelvo::testing::LoopbackServer;

const std::string kEditorKey = "sk-editor-KEY-0815";

kelvo::testing::TestAppOptions editor_app_options(const std::string& certificate,
                                                  const LoopbackServer& server) {
  kelvo::testing::TestAppOptions options;
  options.worker_threads = 1;
  options.variables = {{"KELVO_AI_TRUST_ANCHOR_PEM", certificate},
                       {"KELVO_AI_OPENAI_BASE_URL", server.url("/v1")}};
  return options;
}

class EditorModelsTest : public ::testing::Test {
 protected:
  EditorModelsTest()
      : identity_(kelvo::testing::make_self_signed_identity("IP:127.0.0.1")),
        server_({.tls = identity_}),
        app_(editor_app_options(identity_.certificate_pem, server_)) {
    for (const auto* id : {"openai", "custom"})
      app_.ok("ai_save_credential",
              {{"target", {{"type", "provider"}, {"id", id}}}, {"secret", kEditorKey}});
    server_.route("/v1/models",
                  {http_response(200, R"({"data":[{"id":"gpt-5.1"},{"id":"o3-pro"}]})")});
  }

  static Json args(const std::string& provider_id, Json config, const std::string& current) {
    config["enabled"] = true;
    return {{"providerId", provider_id}, {"config", config}, {"currentModelId", current}};
  }

  kelvo::testing::TlsIdentity identity_;
  LoopbackServer server_;
  kelvo::testing::TestApp app_;
};

TEST_F(EditorModelsTest, ListsTheProvidersModelsAndStartsOnTheCurrentElseTheLastElseTheFirst) {
  const Json listed =
      Json::array({{{"id", "gpt-5.1"},
                    {"label", "gpt-5.1"},
                    {"reasoningEfforts", Json::array({"none", "low", "medium", "high"})}},
                   {{"id", "o3-pro"}, {"label", "o3-pro"}, {"reasoningEfforts", Json::array()}}});
  struct Case {
    Json last_model_id;  // null: none configured
    std::string current;
    std::string selected;
  };
  const Case cases[] = {
      {nullptr, "o3-pro", "o3-pro"},
      {"o3-pro", "", "o3-pro"},
      {"o3-pro", "  ", "o3-pro"},
      {nullptr, "", "gpt-5.1"},
      {"  ", "", "gpt-5.1"},
      // The form keeps what it holds, listed or not.
      {"o3-pro", "retired-model", "retired-model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " / " + c.last_model_id.dump());
    Json config = Json::object();
    if (!c.last_model_id.is_null()) config["lastModelId"] = c.last_model_id;
    const auto before = server_.requests().size();
    const Json options = app_.ok("agents_editor_list_models", args("openai", config, c.current));
    EXPECT_EQ(options, Json({{"models", listed}, {"selectedModelId", c.selected}}));
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().target, "/v1/models");
    EXPECT_EQ(seen.back().header("authorization"), "Bearer " + kEditorKey);
  }
}

TEST_F(EditorModelsTest, AProviderThatFailsOrAnswersGarbleFailsTheCall) {
  server_.route("/broken/v1/models", {http_response(500, R"({"error":"down"})")});
  const Json broken = app_.refused("agents_editor_list_models",
                                   args("custom", {{"baseUrl", server_.url("/broken/v1")}}, ""));
  // The provider's own answer is what the page shows.
  EXPECT_EQ(broken["developerDetail"], R"({"error":"down"})") << broken;
  server_.route("/garbled/v1/models", {http_response(200, "<html>not json")});
  const Json garbled = app_.refused("agents_editor_list_models",
                                    args("custom", {{"baseUrl", server_.url("/garbled/v1")}}, ""));
  EXPECT_TRUE(garbled.is_object()) << garbled;
}

// The listing awaits its provider holding no thread: with one async worker,
// another listing is answered while the first still waits.
// Holds the provider's answer until opened; opens when it goes, so a failed
// test leaves no answer waiting.
class ProviderGate {
 public:
  ~ProviderGate() { open(); }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST_F(EditorModelsTest, AListingWaitingOnItsProviderHoldsNoWorker) {
  auto gate = std::make_shared<ProviderGate>();
  server_.respond([gate](const kelvo::testing::ServedRequest&, const kelvo::testing::Send&) {
    gate->wait();
    return kelvo::testing::Reply{http_response(200, R"({"data":[{"id":"slow-model"}]})")};
  });
  auto& page = app_.page("main");
  const auto before = server_.requests().size();
  auto waiting = page.begin("agents_editor_list_models",
                            args("custom", {{"baseUrl", server_.url("/gated/v1")}}, ""));
  server_.wait_for(before + 1);
  const Json other = app_.ok("agents_editor_list_models", args("openai", Json::object(), ""));
  EXPECT_EQ(other["selectedModelId"], "gpt-5.1");
  gate->open();
  const auto answer = app_.await_reply(waiting);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["selectedModelId"], "slow-model");
}

}  // namespace
}  // namespace kelvo::agent_editor
