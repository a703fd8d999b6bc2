#include "kelvo/mcp_tool_adapter/mcp_tool_adapter.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "kelvo/base/json_text.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/host/await_blocking.h"
#include "kelvo/mcp_tool_adapter/audit_writer.h"
#include "kelvo/secret_detection/secret_detection.h"
#include "kelvo/storage/mcp_permissions.h"
#include "kelvo/storage/pooled_connection.h"

namespace kelvo::mcp_tool_adapter {

namespace {

namespace permissions = storage::mcp_permissions;

constexpr std::size_t kSummaryChars = 200;
// Redaction scans at most 1 MiB; the summary keeps 200 characters, so only
// a head this long is ever looked at.
constexpr std::size_t kSummaryScanBytes = 64 * 1024;

constexpr std::array<std::string_view, 11> kReadOnlyPrefixes = {
    "get_",    "list_",  "read_",  "find_",     "show_",   "view_",
    "search_", "fetch_", "query_", "describe_", "inspect_"};

constexpr std::array<std::string_view, 9> kCredentialWords = {
    "key", "token", "secret", "password", "passwd", "auth", "credential", "cookie", "session"};

bool names_a_credential(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(kCredentialWords.begin(), kCredentialWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

kelvo::Json masked(const kelvo::Json& value) {
  if (value.is_object()) {
    kelvo::Json out = kelvo::Json::object();
    for (const auto& [key, member] : value.items())
      out[key] = names_a_credential(key) ? kelvo::Json("[redacted]") : masked(member);
    return out;
  }
  if (value.is_array()) {
    kelvo::Json out = kelvo::Json::array();
    for (const auto& element : value) out.push_back(masked(element));
    return out;
  }
  return value;
}

// The first `count` characters of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    const auto lead = static_cast<unsigned char>(text[at]);
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

struct GateStep {
  const McpGateServices& services;

  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run(F work) const {
    using R = std::invoke_result_t<F&>;
    auto step = host::await_blocking(
        *services.blocking, std::move(work),
        [](const std::exception& error) -> R { return Unexpected(AppError::other(error.what())); });
    auto result = co_await std::move(step);
    co_return result;
  }
};

// The row with both summaries sealed, since they may quote what a server or
// its caller said; nothing (a warning logged) when sealing fails.
std::optional<permissions::AuditRow> sealed_row(const McpGateServices& services,
                                                permissions::AuditRow row) {
  auto sealed = storage::crypto::cipher::encrypt(row.args_summary, services.data_key);
  std::optional<Expected<std::string, storage::StorageError>> sealed_error;
  if (row.error_summary)
    sealed_error = storage::crypto::cipher::encrypt(*row.error_summary, services.data_key);
  if (!sealed || (sealed_error && !*sealed_error)) {
    log_warn("mcp", "invoke_mcp_tool: failed to write audit log: " +
                        (!sealed ? sealed.error() : sealed_error->error()).message());
    return std::nullopt;
  }
  row.args_summary = std::move(*sealed);
  if (sealed_error) row.error_summary = std::move(**sealed_error);
  return row;
}

// Never fails, and the caller never learns whether the row was written. With
// a writer the row is committed just after the reply; without one, before it.
boost::asio::awaitable<void> write_audit(const GateStep& step, permissions::AuditRow row) {
  const auto& services = step.services;
  auto sealed = sealed_row(services, std::move(row));
  if (!sealed) co_return;
  if (services.audit && services.audit->try_append(*sealed)) co_return;
  co_await step.run([&]() -> Expected<void, AppError> {
    if (services.audit) {
      services.audit->append(std::move(*sealed));
    } else {
      write_audit_rows(*services.store, std::span<const permissions::AuditRow>(&*sealed, 1));
    }
    return {};
  });
}

std::string text_of_content(const kelvo::Json& content) {
  // MCP content is a list of parts; the text parts carry the message.
  std::string text;
  if (content.is_array()) {
    for (const auto& part : content) {
      if (!part.is_object()) continue;
      const auto found = part.find("text");
      if (found == part.end() || !found->is_string()) continue;
      if (!text.empty()) text += "\n";
      text += found->get<std::string>();
    }
  }
  return text.empty() ? dump_lossy(content) : text;
}

}  // namespace

bool is_tool_read_only(std::string_view tool_name) {
  if (tool_name.size() < 4) return false;
  return std::any_of(kReadOnlyPrefixes.begin(), kReadOnlyPrefixes.end(),
                     [&](std::string_view prefix) { return tool_name.starts_with(prefix); });
}

std::string audit_args_summary(const kelvo::Json& arguments) {
  auto text = dump_lossy(masked(arguments));
  if (text.size() > kSummaryScanBytes) text = first_chars(text, kSummaryScanBytes / 4);
  return first_chars(secret_detection::redact(text).content, kSummaryChars);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 false positive (GCC bug 109224)
boost::asio::awaitable<Expected<kelvo::Json, AppError>> invoke_mcp_tool(
    const McpGateServices& services, std::string server_id, std::string tool_id,
    std::optional<std::string> agent_id, kelvo::Json arguments) {
  const GateStep step{services};
  const std::string agent_key = agent_id.value_or("");
  // Unreadable strict mode counts as on, and no prefix grants a call: only a
  // stored decision for this exact tool lets it through.
  auto decision = co_await step.run(
      [&]() -> Expected<std::optional<permissions::PermissionDecision>, AppError> {
        return storage::on_connection(*services.store, [&](storage::Connection& connection) {
          return permissions::consume_allow_once(connection, server_id, tool_id, agent_key);
        });
      });
  if (!decision) co_return Unexpected(std::move(decision).error());
  if (!*decision) co_return Unexpected(AppError::mcp_permission_required(server_id, tool_id));
  const auto summary = audit_args_summary(arguments);
  if (**decision == permissions::PermissionDecision::Never) {
    permissions::AuditRow row{
        server_id,           tool_id, agent_id, services.clock->wall_millis(), false,
        "permission denied", summary};
    co_await write_audit(step, std::move(row));
    co_return Unexpected(
        AppError::validation("permission denied for " + server_id + ":" + tool_id));
  }
  const auto called_at = std::max<std::int64_t>(0, services.clock->wall_millis());
  auto call = services.supervisor->call_tool(server_id, tool_id, std::move(arguments));
  auto reply = co_await std::move(call);
  std::optional<std::string> failure;
  if (!reply) {
    failure = reply.error();
  } else if (reply->is_error) {
    failure = text_of_content(reply->content);
  }
  permissions::AuditRow row{server_id, tool_id, agent_id, called_at, !failure, failure, summary};
  co_await write_audit(step, std::move(row));
  if (!reply)
    co_return Unexpected(AppError::other("MCP call failed for server='" + server_id + "' tool='" +
                                         tool_id + "': " + *failure));
  // The server ran the tool and says it failed: the model reads why as the
  // call's result, and the run goes on.
  if (failure) co_return kelvo::Json{{"error", *failure}};
  co_return std::move(reply->content);
}
#pragma GCC diagnostic pop

}  // namespace kelvo::mcp_tool_adapter
