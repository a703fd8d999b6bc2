#pragma once
// The single error type of commands and services; module errors convert into
// it at the command boundary and it crosses IPC as a six-member JSON object.
// Its variants, with their classification and texts, are the rows of
// app_error_variants.def.

#include <concepts>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "kelvo/base/json_fwd.h"
#include "kelvo/base/severity.h"

namespace kelvo {

class AppError;

// A module's own error type (StorageError, PlatformError, HostError,
// HttpError): it names the AppError it becomes. AppError is constructible
// from it, so KELVO_TRY and Unexpected(error) carry it into a function that
// returns Expected<_, AppError>.
template <class E>
concept ModuleError = requires(const E& error) {
  { error.to_app_error() } -> std::same_as<AppError>;
};

class AppError final : public HasSeverity {
 public:
  enum class Variant {
#define KELVO_APP_ERROR(Name, ...) Name,
#include "kelvo/base/app_error_variants.def"
  };

  // The payload shapes of the rows.
  struct NoPayload {};
  struct Text {
    std::string text;  // for the wrapping variants, the wrapped error's display text
  };
  struct RunFailure {
    std::string id;
    std::string message;
  };
  struct QuotaUsage {
    std::uint64_t used_bytes = 0;
    std::uint64_t limit_bytes = 0;
  };
  struct RetryAfter {
    std::uint64_t retry_after_secs = 0;
  };
  struct PlaintextVersion {
    std::int64_t plaintext_max_version = 0;
  };
  struct McpTool {
    std::string server_id;
    std::string tool_id;
  };

  // One factory per row, taking the payload's fields in order, e.g.
  // AppError::lock(), AppError::not_found(target), AppError::run_failed(id, message).
#define KELVO_APP_ERROR(Name, factory, Payload, ...) \
  KELVO_APP_ERROR_FACTORY_##Payload(Name, factory)
#define KELVO_APP_ERROR_FACTORY_NoPayload(Name, factory) \
  static AppError factory() { return {Variant::Name, NoPayload{}}; }
#define KELVO_APP_ERROR_FACTORY_Text(Name, factory) \
  static AppError factory(std::string text) { return {Variant::Name, Text{std::move(text)}}; }
#define KELVO_APP_ERROR_FACTORY_RunFailure(Name, factory)                  \
  static AppError factory(std::string id, std::string message) {           \
    return {Variant::Name, RunFailure{std::move(id), std::move(message)}}; \
  }
#define KELVO_APP_ERROR_FACTORY_QuotaUsage(Name, factory)                        \
  static AppError factory(std::uint64_t used_bytes, std::uint64_t limit_bytes) { \
    return {Variant::Name, QuotaUsage{used_bytes, limit_bytes}};                 \
  }
#define KELVO_APP_ERROR_FACTORY_RetryAfter(Name, factory)   \
  static AppError factory(std::uint64_t retry_after_secs) { \
    return {Variant::Name, RetryAfter{retry_after_secs}};   \
  }
#define KELVO_APP_ERROR_FACTORY_PlaintextVersion(Name, factory)      \
  static AppError factory(std::int64_t plaintext_max_version) {      \
    return {Variant::Name, PlaintextVersion{plaintext_max_version}}; \
  }
#define KELVO_APP_ERROR_FACTORY_McpTool(Name, factory)                         \
  static AppError factory(std::string server_id, std::string tool_id) {        \
    return {Variant::Name, McpTool{std::move(server_id), std::move(tool_id)}}; \
  }
#include "kelvo/base/app_error_variants.def"
#undef KELVO_APP_ERROR_FACTORY_NoPayload
#undef KELVO_APP_ERROR_FACTORY_Text
#undef KELVO_APP_ERROR_FACTORY_RunFailure
#undef KELVO_APP_ERROR_FACTORY_QuotaUsage
#undef KELVO_APP_ERROR_FACTORY_RetryAfter
#undef KELVO_APP_ERROR_FACTORY_PlaintextVersion
#undef KELVO_APP_ERROR_FACTORY_McpTool

  // An operating-system error or a JSON library exception (kelvo::Json's
  // derive from std::exception), wrapped with its display text.
  static AppError io(const std::error_code& error) { return io(error.message()); }
  static AppError io(const std::system_error& error) { return io(std::string(error.what())); }
  static AppError json(const std::exception& error) { return json(std::string(error.what())); }

  // A module error, as it leaves a command.
  template <ModuleError E>
  explicit AppError(const E& error) : AppError(error.to_app_error()) {}

  Variant variant() const { return variant_; }
  // The payload text (the cause for wrapping variants; the id for RunFailed,
  // the server id for McpPermissionRequired); empty where there is none.
  const std::string& text() const;

  std::string_view kind() const override;
  Severity severity() const override;
  bool retryable() const override;
  std::map<std::string, std::string> context() const override;
  // The developer-facing display text.
  std::string message() const;

 private:
  using AnyPayload =
      std::variant<NoPayload, Text, RunFailure, QuotaUsage, RetryAfter, PlaintextVersion, McpTool>;

  AppError(Variant variant, AnyPayload payload) : variant_(variant), payload_(std::move(payload)) {}

  Variant variant_;
  AnyPayload payload_;
};

// The fixed "source" member of every error object the core sends: the value the feedback
// channel knows the core by, so a failed command's error object is a draft as it stands.
inline constexpr std::string_view kErrorSource = "rust";

// The six-member error object of any classified error.
kelvo::Json error_object(const HasSeverity& error, const std::string& developer_detail);
void to_json(kelvo::Json& out, const AppError& error);

}  // namespace kelvo
