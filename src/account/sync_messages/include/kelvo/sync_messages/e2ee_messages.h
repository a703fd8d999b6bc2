#pragma once
// The bodies of the account's end-to-end encryption state and its finalize,
// with the rules of item_messages.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

std::string to_json_text(const E2eeStatePayload& payload);
// {"pulledThroughVersion":n}
std::string finalize_request_text(std::int64_t pulled_through_version);

Expected<E2eeStateResponse, std::string> read_e2ee_state(std::string_view body);
Expected<FinalizeResponse, std::string> read_finalize_response(std::string_view body);
// The "plaintextMaxVersion" of a refused finalize; 0 when absent or the body does not read.
std::int64_t read_conflict_plaintext_max_version(std::string_view body);

}  // namespace kelvo::sync_messages
