#include <utility>

#include "codex_channel.h"
#include "codex_messages.h"

namespace kelvo::codex_client {

namespace {

namespace msg = codex_messages;

constexpr const char* kListingTimeout = "Timeout listing models from codex app-server";

std::optional<ai_types::ModelInfo> model_of(const kelvo::Json& entry) {
  const std::string* id = msg::string_member(entry, "id");
  if (id == nullptr || id->empty()) return std::nullopt;
  ai_types::ModelInfo model{*id, *id, std::nullopt};
  if (msg::member(entry, "displayName") != nullptr) {
    if (const std::string* label = msg::string_member(entry, "displayName")) model.label = *label;
  } else if (const std::string* label = msg::string_member(entry, "model")) {
    model.label = *label;
  }
  const kelvo::Json* efforts = msg::member(entry, "supportedReasoningEfforts");
  if (efforts != nullptr && efforts->is_array()) {
    std::vector<std::string> names;
    for (const auto& effort : *efforts)
      if (const std::string* name = msg::string_member(effort, "reasoningEffort"))
        names.push_back(*name);
    if (!names.empty()) model.reasoning_efforts = std::move(names);
  }
  return model;
}

std::vector<ai_types::ModelInfo> models_of(const kelvo::Json& response) {
  std::vector<ai_types::ModelInfo> models;
  const kelvo::Json* result = msg::member(response, "result");
  const kelvo::Json* data = result == nullptr ? nullptr : msg::member(*result, "data");
  if (data == nullptr || !data->is_array()) return models;
  for (const auto& entry : *data)
    if (auto model = model_of(entry)) models.push_back(std::move(*model));
  return models;
}

boost::asio::awaitable<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>> ask_models(
    CodexClient& client) {
  auto opening = client.perform_handshake();
  if (auto opened = co_await std::move(opening); !opened) co_return Unexpected(opened.error());
  auto asking = client.send_json_rpc(msg::request(4, "model/list", kelvo::Json::object()));
  if (auto asked = co_await std::move(asking); !asked) co_return Unexpected(asked.error());
  for (;;) {
    auto reading = client.next_message();
    auto message = co_await std::move(reading);
    if (!message) {
      if (client.abandoned()) co_return Unexpected(message.error());
      co_return Unexpected(ai_types::AiError::other("Read error: " + message.error().text()));
    }
    if (!*message) co_return std::vector<ai_types::ModelInfo>{};
    if (msg::id_matches(**message, 4)) co_return models_of(**message);
  }
}

}  // namespace

boost::asio::awaitable<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>>
CodexClient::list_models(CodexClient client, host::TimerService& timers,
                         std::chrono::milliseconds limit) {
  auto asking =
      codex_channel::ask_then_stop(client, timers, limit, kListingTimeout, ask_models(client));
  co_return co_await std::move(asking);
}

}  // namespace kelvo::codex_client
