/*
 * Asks a codex app server for the signed-in account and its rate limits and gathers both answers
 * into one CliAccountInfo. probe_account runs ask_account under a time limit; ask_account does the
 * handshake, sends both requests, then reads messages until both are answered or the output ends.
 * The two readers fill the same record and may run in either order.
 */
#include <cstdint>
#include <limits>
#include <utility>

#include "codex_channel.h"
#include "codex_messages.h"

namespace kelvo::codex_client {

namespace {

namespace msg = codex_messages;

constexpr const char* kProbeTimeout = "Timeout probing account details from codex app-server";

// Stops with null at the first missing key, so an error response, which has no "result", simply
// yields no data.
const kelvo::Json* path_of(const kelvo::Json& value, std::initializer_list<std::string_view> keys) {
  const kelvo::Json* at = &value;
  for (const auto key : keys) {
    at = msg::member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// plan_type is always overwritten here, while read_rate_limits fills it only when empty. A plan
// named in the account answer therefore wins whichever answer arrives first.
void read_account(const kelvo::Json& response, ai_types::CliAccountInfo& account) {
  const kelvo::Json* found = path_of(response, {"result", "account"});
  const std::string* email = found == nullptr ? nullptr : msg::string_member(*found, "email");
  const std::string* plan = found == nullptr ? nullptr : msg::string_member(*found, "planType");
  if (email != nullptr) account.email = *email;
  account.plan_type = plan != nullptr ? std::optional(*plan) : std::nullopt;
}

void read_rate_limits(const kelvo::Json& response, ai_types::CliAccountInfo& account) {
  const kelvo::Json* limits = path_of(response, {"result", "rateLimits"});
  if (limits == nullptr) return;
  if (!account.plan_type)
    if (const std::string* plan = msg::string_member(*limits, "planType"))
      account.plan_type = *plan;
  const kelvo::Json* primary = msg::member(*limits, "primary");
  const kelvo::Json* used = primary == nullptr ? nullptr : msg::member(*primary, "usedPercent");
  const kelvo::Json* resets = primary == nullptr ? nullptr : msg::member(*primary, "resetsAt");
  // Stays empty unless the value is a whole number from 0 to 4294967295: 42 is kept, while 42.5
  // and -1 are not.
  account.quota_used_percent = std::nullopt;
  if (used != nullptr && used->is_number_integer()) {
    const bool non_negative = used->is_number_unsigned() || used->get<std::int64_t>() >= 0;
    const auto value = used->is_number_unsigned()
                           ? used->get<std::uint64_t>()
                           : static_cast<std::uint64_t>(used->get<std::int64_t>());
    if (non_negative && value <= std::numeric_limits<std::uint32_t>::max())
      account.quota_used_percent = static_cast<std::uint32_t>(value);
  }
  // Signed values are taken as they are. An unsigned one must fit the signed 64-bit range, or the
  // cast would turn it negative.
  account.quota_resets_at = std::nullopt;
  if (resets != nullptr && resets->is_number_integer() && !resets->is_number_unsigned())
    account.quota_resets_at = resets->get<std::int64_t>();
  else if (resets != nullptr && resets->is_number_unsigned() &&
           resets->get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    account.quota_resets_at = static_cast<std::int64_t>(resets->get<std::uint64_t>());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Holds the client by reference, so the caller must keep it alive until this coroutine ends.
boost::asio::awaitable<Expected<ai_types::CliAccountInfo, ai_types::AiError>> ask_account(
    CodexClient& client) {
  auto opening = client.perform_handshake();
  if (auto opened = co_await std::move(opening); !opened) co_return Unexpected(opened.error());
  auto asking = client.send_json_rpc(msg::request(2, "account/read", kelvo::Json::object()));
  if (auto asked = co_await std::move(asking); !asked) co_return Unexpected(asked.error());
  // Sent without waiting for the first answer. The ids 2 and 3 tell the answers apart, and 1 was
  // spent on the handshake.
  auto asking_limits =
      client.send_json_rpc(msg::request(3, "account/rateLimits/read", kelvo::Json::object()));
  if (auto asked = co_await std::move(asking_limits); !asked) co_return Unexpected(asked.error());
  ai_types::CliAccountInfo account;
  bool have_account = false;
  bool have_limits = false;
  while (!have_account || !have_limits) {
    auto reading = client.next_message();
    auto message = co_await std::move(reading);
    if (!message) {
      // After an abandon the error already carries its reason, such as the timeout text, and goes
      // out without the read prefix.
      if (client.abandoned()) co_return Unexpected(message.error());
      co_return Unexpected(ai_types::AiError::other("Read error: " + message.error().text()));
    }
    // When the output ends early, what has been gathered so far is returned as a success, with
    // unanswered fields left empty.
    if (!*message) break;
    // Only the id counts, so an error response also marks its request as answered and the loop
    // cannot wait for it forever. Messages with other ids are passed over.
    if (msg::id_matches(**message, 2)) {
      have_account = true;
      read_account(**message, account);
    } else if (msg::id_matches(**message, 3)) {
      have_limits = true;
      read_rate_limits(**message, account);
    }
  }
  co_return account;
}
#pragma GCC diagnostic pop

}  // namespace

// The client is taken by value and so lives in this coroutine's frame, which keeps the reference
// given to ask_account valid until the answer is in.
boost::asio::awaitable<Expected<ai_types::CliAccountInfo, ai_types::AiError>>
CodexClient::probe_account(CodexClient client, host::TimerService& timers,
                           std::chrono::milliseconds limit) {
  auto asking =
      codex_channel::ask_then_stop(client, timers, limit, kProbeTimeout, ask_account(client));
  co_return co_await std::move(asking);
}

}  // namespace kelvo::codex_client
