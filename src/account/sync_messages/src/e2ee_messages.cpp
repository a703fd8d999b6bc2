/*
 * Writes the request bodies for encryption state, finalize and device pairing, and reads the
 * replies. Writers set each JSON key by hand, while readers pass through read_reply, which works
 * from the field lists below. Most readers hand back the error text, but the two for refused
 * requests fall back to default values.
 */
#include "kelvo/sync_messages/e2ee_messages.h"

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "read_body.h"

namespace kelvo::sync_messages {

// Each body's members in the order they are named when missing.
KELVO_FIELDS(E2eeStateResponse, mode, kcv, wrapped_master_seed, kdf_salt, kdf_algorithm, kdf_m_cost,
             kdf_t_cost, kdf_p_cost, key_version, enrolled_at, plaintext_rows);
KELVO_FIELDS(FinalizeResponse, deleted_rows);
KELVO_FIELDS(PairingCreateResponse, id, expires_at);
KELVO_FIELDS(PairingConflict, code, status);
KELVO_FIELD_NULL_DEFAULTED(PairingConflict, code);
KELVO_FIELDS(PairingPendingItem, id, device_name, device_public_key, created_at, expires_at);
KELVO_FIELDS(PairingPollResponse, status, approver_public_key, sealed_seed);

namespace {

// The body of a refused finalize.
struct FinalizeConflict {
  // Optional, so a refusal without this key still reads and the caller can choose the fallback.
  std::optional<std::int64_t> plaintext_max_version;
};
KELVO_FIELDS(FinalizeConflict, plaintext_max_version);

}  // namespace

std::string to_json_text(const E2eeStatePayload& payload) {
  // An explicit object, so a payload with nothing set is still written as {}. The tests below look
  // at presence, not value: a cost set to 0 is sent.
  kelvo::Json out = kelvo::Json::object();
  if (payload.mode) out["mode"] = *payload.mode;
  if (payload.kcv) out["kcv"] = *payload.kcv;
  if (payload.wrapped_master_seed) out["wrappedMasterSeed"] = *payload.wrapped_master_seed;
  if (payload.kdf_salt) out["kdfSalt"] = *payload.kdf_salt;
  if (payload.kdf_algorithm) out["kdfAlgorithm"] = *payload.kdf_algorithm;
  if (payload.kdf_m_cost) out["kdfMCost"] = *payload.kdf_m_cost;
  if (payload.kdf_t_cost) out["kdfTCost"] = *payload.kdf_t_cost;
  if (payload.kdf_p_cost) out["kdfPCost"] = *payload.kdf_p_cost;
  return kelvo::dump_lossy(out);
}

std::string to_json_text(const PairingCreateRequest& request) {
  // Becomes an object at the first key. Both keys are written even when their strings are empty.
  kelvo::Json out;
  out["deviceName"] = request.device_name;
  out["devicePublicKey"] = request.device_public_key;
  return kelvo::dump_lossy(out);
}

std::string to_json_text(const PairingApproveRequest& request) {
  kelvo::Json out;
  out["sealedSeed"] = request.sealed_seed;
  out["approverPublicKey"] = request.approver_public_key;
  return kelvo::dump_lossy(out);
}

std::string finalize_request_text(std::int64_t pulled_through_version) {
  kelvo::Json out;
  out["pulledThroughVersion"] = pulled_through_version;
  return out.dump();
}

Expected<E2eeStateResponse, std::string> read_e2ee_state(std::string_view body) {
  return read_reply<E2eeStateResponse>(body, "encryption state");
}

Expected<FinalizeResponse, std::string> read_finalize_response(std::string_view body) {
  return read_reply<FinalizeResponse>(body, "finalize reply");
}

std::int64_t read_conflict_plaintext_max_version(std::string_view body) {
  auto conflict = read_reply<FinalizeConflict>(body, "finalize conflict");
  // A body with 12 gives 12; an unreadable body, an absent key and a real 0 all give 0, so callers
  // cannot tell these apart.
  return conflict ? conflict->plaintext_max_version.value_or(0) : 0;
}

Expected<PairingCreateResponse, std::string> read_pairing_create_response(std::string_view body) {
  // The name leads the error text, as in "pairing reply.id: missing".
  return read_reply<PairingCreateResponse>(body, "pairing reply");
}

PairingConflict read_pairing_conflict(std::string_view body) {
  auto conflict = read_reply<PairingConflict>(body, "pairing conflict");
  // The fallback has no status either, and the error text is dropped.
  return conflict ? std::move(*conflict) : PairingConflict{};
}

Expected<std::vector<PairingPendingItem>, std::string> read_pending_pairings(
    std::string_view body) {
  constexpr std::string_view kName = "pairing list";
  auto list = read_reply<std::vector<PairingPendingItem>>(body, kName);
  // Only a body that is not an array at the top matches this whole text and is reworded; an error
  // inside an element passes through unchanged. The match relies on the shared reader's exact
  // words, so a change there would let its own message through.
  if (!list && list.error() == std::string(kName) + ": expected an array")
    return Unexpected(std::string(kName) + ": not an array");
  return list;
}

Expected<PairingPollResponse, std::string> read_pairing_poll_response(std::string_view body) {
  // A reply with only a status reads, leaving the approver's key and the sealed seed unset.
  return read_reply<PairingPollResponse>(body, "pairing poll reply");
}

}  // namespace kelvo::sync_messages
