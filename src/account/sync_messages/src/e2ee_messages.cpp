#include "kelvo/sync_messages/e2ee_messages.h"

#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "read_body.h"

namespace kelvo::sync_messages {

std::string to_json_text(const E2eeStatePayload& payload) {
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

std::string finalize_request_text(std::int64_t pulled_through_version) {
  kelvo::Json out;
  out["pulledThroughVersion"] = pulled_through_version;
  return out.dump();
}

Expected<E2eeStateResponse, std::string> read_e2ee_state(std::string_view body) {
  return read_body(body, "encryption state", [](const strict_json::Body& b) {
    E2eeStateResponse out;
    out.mode = b.optional_text("mode");
    out.kcv = b.optional_text("kcv");
    out.wrapped_master_seed = b.optional_text("wrappedMasterSeed");
    out.kdf_salt = b.optional_text("kdfSalt");
    out.kdf_algorithm = b.optional_text("kdfAlgorithm");
    out.kdf_m_cost = b.optional_uint32("kdfMCost");
    out.kdf_t_cost = b.optional_uint32("kdfTCost");
    out.kdf_p_cost = b.optional_uint32("kdfPCost");
    out.key_version = b.uint64("keyVersion");
    out.enrolled_at = b.text("enrolledAt");
    out.plaintext_rows = b.optional_uint64("plaintextRows");
    return out;
  });
}

Expected<FinalizeResponse, std::string> read_finalize_response(std::string_view body) {
  return read_body(body, "finalize reply", [](const strict_json::Body& b) {
    return FinalizeResponse{b.uint64("deletedRows")};
  });
}

std::int64_t read_conflict_plaintext_max_version(std::string_view body) {
  auto version = read_body(body, "finalize conflict", [](const strict_json::Body& b) {
    return b.optional_int64("plaintextMaxVersion").value_or(0);
  });
  return version ? *version : 0;
}

}  // namespace kelvo::sync_messages
