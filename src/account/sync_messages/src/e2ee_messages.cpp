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

std::string to_json_text(const PairingCreateRequest& request) {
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

Expected<PairingCreateResponse, std::string> read_pairing_create_response(std::string_view body) {
  return read_body(body, "pairing reply", [](const strict_json::Body& b) {
    return PairingCreateResponse{b.text("id"), b.text("expiresAt")};
  });
}

PairingConflict read_pairing_conflict(std::string_view body) {
  auto conflict = read_body(body, "pairing conflict", [](const strict_json::Body& b) {
    return PairingConflict{b.optional_text("code").value_or(""), b.optional_text("status")};
  });
  return conflict ? std::move(*conflict) : PairingConflict{};
}

Expected<std::vector<PairingPendingItem>, std::string> read_pending_pairings(
    std::string_view body) {
  constexpr std::string_view kName = "pairing list";
  try {
    const kelvo::Json list = strict_json::parse(body, kName);
    if (!list.is_array()) return Unexpected(std::string(kName) + ": not an array");
    std::vector<PairingPendingItem> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const strict_json::Body item(list[i], std::string(kName) + "[" + std::to_string(i) + "]");
      out.push_back({item.text("id"), item.text("deviceName"), item.text("devicePublicKey"),
                     item.text("createdAt"), item.text("expiresAt")});
    }
    return out;
  } catch (const strict_json::Error& e) {
    return Unexpected(std::string(e.what()));
  }
}

Expected<PairingPollResponse, std::string> read_pairing_poll_response(std::string_view body) {
  return read_body(body, "pairing poll reply", [](const strict_json::Body& b) {
    return PairingPollResponse{b.text("status"), b.optional_text("approverPublicKey"),
                               b.optional_text("sealedSeed")};
  });
}

}  // namespace kelvo::sync_messages
