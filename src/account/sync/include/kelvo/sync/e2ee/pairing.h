#pragma once
// The pairing protocol over the account service. The requester asks, polls
// until the approver sealed the seed for it, and confirms once the user saw
// the same words on both devices (SyncService::e2ee_pairing_confirm, under
// the sync lock); the approver lists the requests and approves one whose
// fingerprint the user compared. Only the requester keeps state, in the
// PairingSessionStore.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2ee/pairing_sessions.h"
#include "kelvo/auth/api_client.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::host {
class TaskExecutor;
}

namespace kelvo::sync::e2ee {

struct PairingRequestResult {
  std::string id;
  std::string fingerprint;
  std::string expires_at;
};
struct PairingPollResult {
  std::string status;
  std::optional<std::string> confirmation_words;
};
struct IncomingPairingRequest {
  std::string id;
  std::string device_name;
  std::string device_public_key;
  std::string fingerprint;
  std::string created_at;
  std::string expires_at;
};
void to_json(kelvo::Json& out, const PairingRequestResult& result);
void to_json(kelvo::Json& out, const PairingPollResult& result);
void to_json(kelvo::Json& out, const IncomingPairingRequest& request);

// Split at Unicode white space, each word in Unicode lower case, one space between.
std::string normalize_fingerprint(std::string_view text);

auth::ApiResult<PairingRequestResult> pairing_request(const auth::ApiClient& client,
                                                      PairingSessionStore& store, std::string token,
                                                      std::string device_name);
auth::ApiResult<PairingPollResult> pairing_poll_inner(const auth::ApiClient& client,
                                                      PairingSessionStore& store, std::string token,
                                                      std::string id);
auth::ApiResult<std::vector<IncomingPairingRequest>> pairing_incoming(const auth::ApiClient& client,
                                                                      std::string token);
// The confirmation words.
auth::ApiResult<std::string> pairing_approve_inner(const auth::ApiClient& client,
                                                   const platform::KeyStore& keys,
                                                   host::TaskExecutor& blocking, std::string token,
                                                   std::string id,
                                                   std::string expected_fingerprint);
// The local session goes first; a refusal of the service is the answer.
auth::ApiResult<void> pairing_cancel(const auth::ApiClient& client, PairingSessionStore& store,
                                     std::string token, std::string id);

}  // namespace kelvo::sync::e2ee
