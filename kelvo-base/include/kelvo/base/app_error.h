#pragma once
// The single error type of commands and services; module errors convert into
// it at the command boundary and it crosses IPC as a six-member JSON object.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <system_error>

#include "kelvo/base/severity.h"

namespace kelvo {

class AppError final : public HasSeverity {
 public:
  enum class Variant {
    Io,
    Json,
    Network,
    Lock,
    NotFound,
    Extension,
    Shortcut,
    Platform,
    Validation,
    Encryption,
    Permission,
    Auth,
    Database,
    OAuth,
    Power,
    RunFailed,
    SyncQuotaExceeded,
    SyncRateLimited,
    SyncServerUnavailable,
    SyncE2eeLocked,
    SyncE2eeAlreadyEnrolled,
    SyncE2eeNotEnrolled,
    SyncE2eeWrongMode,
    SyncPairingNotFound,
    SyncPairingNotPending,
    SyncPairingFingerprintMismatch,
    SyncPairingTooMany,
    SyncFinalizeBehind,
    McpPermissionRequired,
    Other,
  };

  // The wrapping variants keep the wrapped error's display text as the cause.
  static AppError io(std::string cause) { return {Variant::Io, std::move(cause)}; }
  static AppError json(std::string cause) { return {Variant::Json, std::move(cause)}; }
  static AppError network(std::string cause) { return {Variant::Network, std::move(cause)}; }
  // An operating-system error or a JSON library exception (nlohmann::json's
  // derive from std::exception), wrapped with its display text.
  static AppError io(const std::error_code& error) { return io(error.message()); }
  static AppError io(const std::system_error& error) { return io(std::string(error.what())); }
  static AppError json(const std::exception& error) { return json(std::string(error.what())); }
  static AppError lock() { return {Variant::Lock, {}}; }
  static AppError not_found(std::string t) { return {Variant::NotFound, std::move(t)}; }
  static AppError extension(std::string t) { return {Variant::Extension, std::move(t)}; }
  static AppError shortcut(std::string t) { return {Variant::Shortcut, std::move(t)}; }
  static AppError platform(std::string t) { return {Variant::Platform, std::move(t)}; }
  static AppError validation(std::string t) { return {Variant::Validation, std::move(t)}; }
  static AppError encryption(std::string t) { return {Variant::Encryption, std::move(t)}; }
  static AppError permission(std::string t) { return {Variant::Permission, std::move(t)}; }
  static AppError auth(std::string t) { return {Variant::Auth, std::move(t)}; }
  static AppError database(std::string t) { return {Variant::Database, std::move(t)}; }
  static AppError oauth(std::string t) { return {Variant::OAuth, std::move(t)}; }
  static AppError power(std::string t) { return {Variant::Power, std::move(t)}; }
  static AppError run_failed(std::string id, std::string message);
  static AppError sync_quota_exceeded(std::uint64_t used_bytes, std::uint64_t limit_bytes);
  static AppError sync_rate_limited(std::uint64_t retry_after_secs);
  static AppError sync_server_unavailable(std::string t) {
    return {Variant::SyncServerUnavailable, std::move(t)};
  }
  static AppError sync_e2ee_locked() { return {Variant::SyncE2eeLocked, {}}; }
  static AppError sync_e2ee_already_enrolled() { return {Variant::SyncE2eeAlreadyEnrolled, {}}; }
  static AppError sync_e2ee_not_enrolled() { return {Variant::SyncE2eeNotEnrolled, {}}; }
  static AppError sync_e2ee_wrong_mode(std::string mode) {
    return {Variant::SyncE2eeWrongMode, std::move(mode)};
  }
  static AppError sync_pairing_not_found() { return {Variant::SyncPairingNotFound, {}}; }
  static AppError sync_pairing_not_pending(std::string status) {
    return {Variant::SyncPairingNotPending, std::move(status)};
  }
  static AppError sync_pairing_fingerprint_mismatch() {
    return {Variant::SyncPairingFingerprintMismatch, {}};
  }
  static AppError sync_pairing_too_many() { return {Variant::SyncPairingTooMany, {}}; }
  static AppError sync_finalize_behind(std::int64_t plaintext_max_version);
  static AppError mcp_permission_required(std::string server_id, std::string tool_id);
  static AppError other(std::string t) { return {Variant::Other, std::move(t)}; }

  Variant variant() const { return variant_; }
  // The payload text (the cause for wrapping variants; the id for RunFailed,
  // the server id for McpPermissionRequired); empty where there is none.
  const std::string& text() const { return text_; }

  std::string_view kind() const override;
  Severity severity() const override;
  bool retryable() const override;
  std::map<std::string, std::string> context() const override;
  // The developer-facing display text.
  std::string message() const;

 private:
  AppError(Variant variant, std::string text) : variant_(variant), text_(std::move(text)) {}

  Variant variant_;
  std::string text_;
  std::string second_;           // RunFailed message, McpPermissionRequired tool id
  std::uint64_t number_a_ = 0;   // used bytes, retry-after seconds, or the version bits
  std::uint64_t number_b_ = 0;   // limit bytes
};

// The fixed "source" member of every error object the native core sends.
inline constexpr std::string_view kErrorSource = "native";

// The six-member error object of any classified error.
nlohmann::json error_object(const HasSeverity& error, const std::string& developer_detail);
void to_json(nlohmann::json& out, const AppError& error);

}  // namespace kelvo
