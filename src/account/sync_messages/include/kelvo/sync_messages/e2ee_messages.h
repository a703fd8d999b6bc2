#pragma once
// The bodies of the account's end-to-end encryption state, its finalize and
// device pairing, with the rules of item_messages.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/expected.h"

namespace kelvo::sync_messages {

struct E2eeStatePayload {
  std::optional<std::string> mode;
  std::optional<std::string> kcv;
  std::optional<std::string> wrapped_master_seed;
  std::optional<std::string> kdf_salt;
  std::optional<std::string> kdf_algorithm;
  std::optional<std::uint32_t> kdf_m_cost;
  std::optional<std::uint32_t> kdf_t_cost;
  std::optional<std::uint32_t> kdf_p_cost;
};

struct E2eeStateResponse {
  std::optional<std::string> mode;
  std::optional<std::string> kcv;
  std::optional<std::string> wrapped_master_seed;
  std::optional<std::string> kdf_salt;
  std::optional<std::string> kdf_algorithm;
  std::optional<std::uint32_t> kdf_m_cost;
  std::optional<std::uint32_t> kdf_t_cost;
  std::optional<std::uint32_t> kdf_p_cost;
  std::uint64_t key_version = 0;
  std::string enrolled_at;
  std::optional<std::uint64_t> plaintext_rows;
};

struct FinalizeResponse {
  std::uint64_t deleted_rows = 0;
};

struct PairingCreateRequest {
  std::string device_name;
  std::string device_public_key;
};

struct PairingCreateResponse {
  std::string id;
  std::string expires_at;
};

// The body of a refused (409) pairing create or approval; a body that does
// not read gives the empty code.
struct PairingConflict {
  std::string code;
  std::optional<std::string> status;
};

struct PairingPendingItem {
  std::string id;
  std::string device_name;
  std::string device_public_key;
  std::string created_at;
  std::string expires_at;
};

struct PairingPollResponse {
  std::string status;
  std::optional<std::string> approver_public_key;
  std::optional<std::string> sealed_seed;
};

struct PairingApproveRequest {
  std::string sealed_seed;
  std::string approver_public_key;
};

std::string to_json_text(const E2eeStatePayload& payload);
std::string to_json_text(const PairingCreateRequest& request);
std::string to_json_text(const PairingApproveRequest& request);
// {"pulledThroughVersion":n}
std::string finalize_request_text(std::int64_t pulled_through_version);

Expected<E2eeStateResponse, std::string> read_e2ee_state(std::string_view body);
Expected<FinalizeResponse, std::string> read_finalize_response(std::string_view body);
// The "plaintextMaxVersion" of a refused finalize; 0 when absent or the body does not read.
std::int64_t read_conflict_plaintext_max_version(std::string_view body);

Expected<PairingCreateResponse, std::string> read_pairing_create_response(std::string_view body);
PairingConflict read_pairing_conflict(std::string_view body);
// A JSON array; one element that does not read refuses the whole list.
Expected<std::vector<PairingPendingItem>, std::string> read_pending_pairings(std::string_view body);
Expected<PairingPollResponse, std::string> read_pairing_poll_response(std::string_view body);

}  // namespace kelvo::sync_messages
