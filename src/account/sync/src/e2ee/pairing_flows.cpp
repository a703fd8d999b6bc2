/*
 * Runs device pairing over the sync API as coroutines. The new device registers a public key,
 * keeps the secret in the session store under the id from the server, and polls until an approval
 * lets it open the seed, which then waits in the session with the confirmation words. The enrolled
 * device lists the requests, checks a fingerprint against the listed key and seals its cached seed
 * for it. The store can change during any co_await, so the poll looks its session up again after
 * waiting.
 */
#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include "kelvo/base/base64.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/lower_case.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/sync/e2ee/mode.h"
#include "kelvo/sync/e2ee/pairing.h"

namespace kelvo::sync::e2ee {

namespace {

constexpr std::string_view kUnknownFingerprint = "??? ???";

// Falls back to a placeholder when the key can't be decoded, so one malformed request doesn't make
// the whole listing fail.
std::string fingerprint_of_wire_key(std::string_view text) {
  auto key = base64_decode(text);
  if (!key || key->size() != kPublicKeySize) return std::string(kUnknownFingerprint);
  PublicKey bytes{};
  std::copy(key->begin(), key->end(), bytes.begin());
  return compute_pairing_fingerprint(bytes);
}

}  // namespace

KELVO_FIELDS(PairingRequestResult, id, fingerprint, expires_at);
KELVO_FIELDS_TO_JSON(PairingRequestResult);

KELVO_FIELDS(PairingPollResult, status, confirmation_words);
KELVO_FIELDS_TO_JSON(PairingPollResult);

KELVO_FIELDS(IncomingPairingRequest, id, device_name, device_public_key, fingerprint, created_at,
             expires_at);
KELVO_FIELDS_TO_JSON(IncomingPairingRequest);

// Lets fingerprints compare equal despite differences in case or spacing: words are lower-cased
// and joined by single spaces, with none at either end. "  Apple   BANANA " becomes "apple
// banana".
std::string normalize_fingerprint(std::string_view text) {
  std::string out;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += lower_case(word);
    word.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto point = utf8::decode(text, at);
    // A byte that doesn't decode counts as one unit and stays in the word, so bad UTF-8 neither
    // stalls the loop nor drops out of the comparison.
    const std::size_t length = point ? point->length : 1;
    if (point && utf8::is_white_space(point->value)) {
      flush();
    } else {
      word.append(text.substr(at, length));
    }
    at += length;
  }
  // The last word has no white space after it to trigger the flush in the loop.
  flush();
  return out;
}

// The session is stored after the server has answered, because its key is the id the server
// assigns. If the call fails, the new key pair is dropped and the store is untouched.
auth::ApiResult<PairingRequestResult> pairing_request(const auth::ApiClient& client,
                                                      PairingSessionStore& store, std::string token,
                                                      std::string device_name) {
  auto pair = generate_keypair();
  if (!pair) co_return Unexpected(std::move(pair).error());
  sync_messages::PairingCreateRequest request{std::move(device_name),
                                              base64_encode(pair->public_key)};
  auto creating = client.create_pairing(std::move(token), std::move(request));
  auto created = co_await std::move(creating);
  if (!created) co_return Unexpected(std::move(created).error());
  // The fingerprint comes from the local key, not from the reply, so it describes the key whose
  // secret is held here.
  PairingRequestResult result{created->id, compute_pairing_fingerprint(pair->public_key),
                              created->expires_at};
  store.insert_request(created->id, std::move(pair->secret), pair->public_key);
  co_return result;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
// Moves a session from requested to awaiting confirmation once the server reports an approval.
// Calling it again after that returns the stored words without another request, and other failures
// leave the session in place so that the caller can poll again.
auth::ApiResult<PairingPollResult> pairing_poll_inner(const auth::ApiClient& client,
                                                      PairingSessionStore& store, std::string token,
                                                      std::string id) {
  const auto awaiting_words =
      [](const std::optional<PairingState>& session) -> std::optional<std::string> {
    if (!session) return std::nullopt;
    if (const auto* awaiting = std::get_if<AwaitingConfirmation>(&*session))
      return awaiting->confirmation_words;
    return std::nullopt;
  };
  if (auto words = awaiting_words(store.get(id)))
    co_return PairingPollResult{"awaiting-confirmation", std::move(words)};
  // Both strings are passed without a move because they are needed again further down.
  auto polling = client.poll_pairing(token, id);
  auto polled = co_await std::move(polling);
  if (!polled) co_return Unexpected(std::move(polled).error());
  const std::string& status = polled->status;
  // These states are final, so the session goes, and the requester's secret with it.
  if (status == "expired" || status == "cancelled" || status == "consumed") {
    store.remove(id);
    co_return PairingPollResult{status, std::nullopt};
  }
  // Any other status is handed on with the session kept, ready for the next poll.
  if (status != "approved") co_return PairingPollResult{status, std::nullopt};

  // Another command may have changed the session while the poll was out.
  const auto session = store.get(id);
  // A parallel poll may have opened the seed already, in which case its words are the answer. The
  // check must also precede the std::get below, which throws on another alternative.
  if (auto words = awaiting_words(session))
    co_return PairingPollResult{"awaiting-confirmation", std::move(words)};
  if (!session) co_return Unexpected(AppError::validation("pairing session expired or not found"));
  // Refers to the local `session`, which lives in the coroutine frame, so it stays valid across
  // the next await even if the store entry is removed.
  const auto& requested = std::get<RequestedPairing>(*session);
  if (!polled->sealed_seed)
    co_return Unexpected(AppError::validation("missing sealed seed in approved response"));
  if (!polled->approver_public_key)
    co_return Unexpected(AppError::validation("missing approver public key in approved response"));
  auto approver_bytes = base64_decode(*polled->approver_public_key);
  if (!approver_bytes)
    co_return Unexpected(AppError::validation("invalid base64 in approver public key"));
  if (approver_bytes->size() != kPublicKeySize)
    co_return Unexpected(AppError::validation("approver public key wrong length"));
  PublicKey approver{};
  std::copy(approver_bytes->begin(), approver_bytes->end(), approver.begin());

  auto reading = client.get_e2ee_state(std::move(token));
  auto state = co_await std::move(reading);
  if (!state) co_return Unexpected(std::move(state).error());
  if (!*state) co_return Unexpected(AppError::sync_e2ee_not_enrolled());
  // Stays empty when the server has no check value; opening then refuses the seed instead of
  // accepting it unchecked.
  std::vector<std::uint8_t> kcv;
  if ((*state)->kcv) {
    auto decoded = base64_decode(*(*state)->kcv);
    if (!decoded) co_return Unexpected(AppError::validation("invalid KCV on server"));
    kcv = std::move(*decoded);
  }
  auto seed =
      open_sealed_seed_for_pairing(requested.secret.bytes(), approver, *polled->sealed_seed, kcv);
  if (!seed) co_return Unexpected(std::move(seed).error());
  // Uses the requester's stored key and the approver's key from the reply, in the same order as
  // the approving side.
  std::string words = compute_confirmation_words(requested.public_key, approver);
  // A cancel while the service was read drops the session for good.
  if (!store.set_awaiting_confirmation(id, std::move(*seed), words))
    co_return Unexpected(AppError::validation("pairing session expired or not found"));
  co_return PairingPollResult{"awaiting-confirmation", std::move(words)};
}
#pragma GCC diagnostic pop

auth::ApiResult<std::vector<IncomingPairingRequest>> pairing_incoming(const auth::ApiClient& client,
                                                                      std::string token) {
  auto listing = client.list_pairings(std::move(token));
  auto listed = co_await std::move(listing);
  if (!listed) co_return Unexpected(std::move(listed).error());
  std::vector<IncomingPairingRequest> out;
  out.reserve(listed->size());
  // The public key is copied while the other strings are moved, because the next initializer
  // computes the fingerprint from the same string.
  for (auto& item : *listed)
    out.push_back({std::move(item.id), std::move(item.device_name), item.device_public_key,
                   fingerprint_of_wire_key(item.device_public_key), std::move(item.created_at),
                   std::move(item.expires_at)});
  co_return out;
}

// Hands the cached seed to the request named by `id` and returns the confirmation words once the
// server has accepted the approval. The seed and the fingerprint are both checked before anything
// is sealed or sent.
auth::ApiResult<std::string> pairing_approve_inner(const auth::ApiClient& client,
                                                   const platform::KeyStore& keys,
                                                   host::TaskExecutor& blocking, std::string token,
                                                   std::string id,
                                                   std::string expected_fingerprint) {
  // The key store is read on the blocking executor, so the coroutine's own thread isn't held up.
  // Capturing by reference works because the frame stays alive while the coroutine waits.
  auto reading = host::await_blocking(
      blocking, [&]() -> Expected<std::optional<platform::SecretBytes>, AppError> {
        return keys.read_slot(platform::kSyncMasterSeedSlot);
      });
  auto cached = co_await std::move(reading);
  if (!cached) co_return Unexpected(std::move(cached).error());
  // An empty slot means that this device has no seed to hand over, which is reported as locked.
  if (!*cached) co_return Unexpected(AppError::sync_e2ee_locked());
  const platform::SecretBytes seed = std::move(**cached);
  if (seed.size() != kSeedSize)
    co_return Unexpected(AppError::encryption("cached master_seed wrong length"));
  // The request is looked up afresh, so the key used below is the one the server lists now; one
  // that has left the list ends as not found.
  auto listing = client.list_pairings(token);
  auto listed = co_await std::move(listing);
  if (!listed) co_return Unexpected(std::move(listed).error());
  const auto found =
      std::find_if(listed->begin(), listed->end(), [&](const auto& item) { return item.id == id; });
  if (found == listed->end()) co_return Unexpected(AppError::sync_pairing_not_found());
  auto requester_bytes = base64_decode(found->device_public_key);
  if (!requester_bytes) co_return Unexpected(AppError::validation("invalid requester public key"));
  if (requester_bytes->size() != kPublicKeySize)
    co_return Unexpected(AppError::validation("requester public key wrong length"));
  PublicKey requester{};
  std::copy(requester_bytes->begin(), requester_bytes->end(), requester.begin());
  // Ties the listed key to the fingerprint the caller expects. It must stay ahead of the sealing,
  // or the seed could be sealed for a different device's key.
  if (normalize_fingerprint(compute_pairing_fingerprint(requester)) !=
      normalize_fingerprint(expected_fingerprint))
    co_return Unexpected(AppError::sync_pairing_fingerprint_mismatch());
  auto sealed = seal_seed_for_pairing(seed.bytes(), requester);
  if (!sealed) co_return Unexpected(std::move(sealed).error());
  sync_messages::PairingApproveRequest request{sealed->sealed,
                                               base64_encode(sealed->approver_public_key)};
  auto approving = client.approve_pairing(std::move(token), std::move(id), std::move(request));
  auto approved = co_await std::move(approving);
  if (!approved) co_return Unexpected(std::move(approved).error());
  // The same two keys in the same order as in pairing_poll_inner, so both devices arrive at the
  // same words.
  co_return compute_confirmation_words(requester, sealed->approver_public_key);
}

// The local session goes first, so it is gone even if the server call fails, and a poll still
// under way can't store its seed. The caller gets the server's result.
auth::ApiResult<void> pairing_cancel(const auth::ApiClient& client, PairingSessionStore& store,
                                     std::string token, std::string id) {
  store.remove(id);
  auto cancelling = client.cancel_pairing(std::move(token), std::move(id));
  co_return co_await std::move(cancelling);
}

}  // namespace kelvo::sync::e2ee
