#include "kelvo/base/app_error.h"

#include <nlohmann/json.hpp>

namespace kelvo {

std::string_view to_string(Severity severity) {
  switch (severity) {
    case Severity::Info: return "info";
    case Severity::Success: return "success";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
    case Severity::Fatal: return "fatal";
  }
  return "error";
}

namespace {

struct Classification {
  std::string_view kind;
  Severity severity;
  bool retryable;
};

Classification classify(AppError::Variant v) {
  using V = AppError::Variant;
  using S = Severity;
  switch (v) {
    case V::Io: return {"io_failure", S::Error, true};
    case V::Json: return {"json_failure", S::Error, false};
    case V::Network: return {"network_failure", S::Error, true};
    case V::Lock: return {"lock_poisoned", S::Fatal, false};
    case V::NotFound: return {"not_found", S::Warning, false};
    case V::Extension: return {"extension_failure", S::Error, false};
    case V::Shortcut: return {"shortcut_failure", S::Error, false};
    case V::Platform: return {"platform_failure", S::Error, false};
    case V::Validation: return {"validation_failure", S::Warning, false};
    case V::Encryption: return {"encryption_failure", S::Fatal, false};
    case V::Permission: return {"permission_denied", S::Warning, false};
    case V::Auth: return {"auth_failure", S::Error, true};
    case V::Database: return {"database_failure", S::Error, false};
    case V::OAuth: return {"oauth_failure", S::Error, true};
    case V::Power: return {"power_failure", S::Error, false};
    case V::RunFailed: return {"run_failed", S::Warning, false};
    case V::SyncQuotaExceeded: return {"sync_quota_exceeded", S::Warning, false};
    case V::SyncRateLimited: return {"sync_rate_limited", S::Warning, true};
    case V::SyncServerUnavailable: return {"sync_server_unavailable", S::Error, true};
    case V::SyncE2eeLocked: return {"sync_e2ee_locked", S::Warning, false};
    case V::SyncE2eeAlreadyEnrolled: return {"sync_e2ee_already_enrolled", S::Warning, false};
    case V::SyncE2eeNotEnrolled: return {"sync_e2ee_not_enrolled", S::Warning, false};
    case V::SyncE2eeWrongMode: return {"sync_e2ee_wrong_mode", S::Warning, false};
    case V::SyncPairingNotFound: return {"sync_pairing_not_found", S::Warning, false};
    case V::SyncPairingNotPending: return {"sync_pairing_not_pending", S::Warning, false};
    case V::SyncPairingFingerprintMismatch:
      return {"sync_pairing_fingerprint_mismatch", S::Warning, false};
    case V::SyncPairingTooMany: return {"sync_pairing_too_many", S::Warning, false};
    case V::SyncFinalizeBehind: return {"sync_finalize_behind", S::Warning, true};
    case V::McpPermissionRequired: return {"mcp_permission_required", S::Warning, false};
    case V::Other: return {"unknown", S::Error, false};
  }
  return {"unknown", S::Error, false};
}

}  // namespace

AppError AppError::run_failed(std::string id, std::string message) {
  AppError e{Variant::RunFailed, std::move(id)};
  e.second_ = std::move(message);
  return e;
}

AppError AppError::sync_quota_exceeded(std::uint64_t used_bytes, std::uint64_t limit_bytes) {
  AppError e{Variant::SyncQuotaExceeded, {}};
  e.number_a_ = used_bytes;
  e.number_b_ = limit_bytes;
  return e;
}

AppError AppError::sync_rate_limited(std::uint64_t retry_after_secs) {
  AppError e{Variant::SyncRateLimited, {}};
  e.number_a_ = retry_after_secs;
  return e;
}

AppError AppError::sync_finalize_behind(std::int64_t plaintext_max_version) {
  AppError e{Variant::SyncFinalizeBehind, {}};
  e.number_a_ = static_cast<std::uint64_t>(plaintext_max_version);
  return e;
}

AppError AppError::mcp_permission_required(std::string server_id, std::string tool_id) {
  AppError e{Variant::McpPermissionRequired, std::move(server_id)};
  e.second_ = std::move(tool_id);
  return e;
}

std::string_view AppError::kind() const { return classify(variant_).kind; }
Severity AppError::severity() const { return classify(variant_).severity; }
bool AppError::retryable() const { return classify(variant_).retryable; }

std::map<std::string, std::string> AppError::context() const {
  using V = Variant;
  switch (variant_) {
    case V::NotFound: return {{"target", text_}};
    case V::Extension: return {{"extension", text_}};
    case V::Shortcut: return {{"shortcut", text_}};
    case V::Platform: return {{"platform", text_}};
    case V::Validation: return {{"field", text_}};
    case V::Permission: return {{"permission", text_}};
    case V::Auth:
    case V::OAuth: return {{"provider", text_}};
    case V::RunFailed: return {{"id", text_}};
    case V::SyncQuotaExceeded:
      if (number_b_ == 0) return {};
      return {{"usedBytes", std::to_string(number_a_)}, {"limitBytes", std::to_string(number_b_)}};
    case V::SyncRateLimited: return {{"retryAfter", std::to_string(number_a_)}};
    case V::SyncServerUnavailable: return {{"detail", text_}};
    case V::SyncE2eeWrongMode: return {{"mode", text_}};
    case V::SyncPairingNotPending: return {{"status", text_}};
    case V::SyncFinalizeBehind:
      return {{"plaintextMaxVersion", std::to_string(static_cast<std::int64_t>(number_a_))}};
    case V::McpPermissionRequired: return {{"serverId", text_}, {"toolId", second_}};
    default: return {};
  }
}

std::string AppError::message() const {
  using V = Variant;
  switch (variant_) {
    case V::Io: return "IO error: " + text_;
    case V::Json: return "JSON error: " + text_;
    case V::Network: return "Network error: " + text_;
    case V::Lock: return "Lock poisoned";
    case V::NotFound: return "Not found: " + text_;
    case V::Extension: return "Extension error: " + text_;
    case V::Shortcut: return "Shortcut error: " + text_;
    case V::Platform: return "Platform error: " + text_;
    case V::Validation: return "Validation error: " + text_;
    case V::Encryption: return "Encryption error: " + text_;
    case V::Permission: return "Permission denied: " + text_;
    case V::Auth: return "Authentication error: " + text_;
    case V::Database: return "Database error: " + text_;
    case V::OAuth: return "OAuth error: " + text_;
    case V::Power: return "Power error: " + text_;
    case V::RunFailed: return "run " + text_ + " failed: " + second_;
    case V::SyncQuotaExceeded:
      return "Sync quota exceeded: used " + std::to_string(number_a_) + " bytes of " +
             std::to_string(number_b_) + " bytes";
    case V::SyncRateLimited:
      return "Sync rate limited: retry after " + std::to_string(number_a_) + "s";
    case V::SyncServerUnavailable: return "Sync server unavailable: " + text_;
    case V::SyncE2eeLocked: return "Sync E2EE locked: recovery phrase or approval required";
    case V::SyncE2eeAlreadyEnrolled: return "Sync E2EE already enrolled";
    case V::SyncE2eeNotEnrolled: return "Sync E2EE not enrolled";
    case V::SyncE2eeWrongMode: return "Sync E2EE wrong mode: " + text_;
    case V::SyncPairingNotFound: return "Sync pairing not found";
    case V::SyncPairingNotPending: return "Sync pairing not pending: " + text_;
    case V::SyncPairingFingerprintMismatch: return "Sync pairing fingerprint mismatch";
    case V::SyncPairingTooMany: return "Sync pairing too many";
    case V::SyncFinalizeBehind:
      return "Sync finalize behind: plaintext max version " +
             std::to_string(static_cast<std::int64_t>(number_a_));
    case V::McpPermissionRequired:
      return "mcp_permission_required: server=" + text_ + " tool=" + second_;
    case V::Other: return text_;
  }
  return text_;
}

nlohmann::json error_object(const HasSeverity& error, const std::string& developer_detail) {
  nlohmann::json context = nlohmann::json::object();
  for (auto& [key, value] : error.context()) context[key] = value;
  return nlohmann::json{{"source", kErrorSource},
                        {"kind", error.kind()},
                        {"severity", to_string(error.severity())},
                        {"retryable", error.retryable()},
                        {"context", std::move(context)},
                        {"developerDetail", developer_detail}};
}

void to_json(nlohmann::json& out, const AppError& error) { out = error_object(error, error.message()); }

}  // namespace kelvo
