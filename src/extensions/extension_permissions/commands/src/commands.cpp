// The extension permission gate and consent: the per-message check against
// the host call table, registering an extension's declared permissions once
// consent covers them, and reading, recording and revoking consent.

#include <filesystem>

#include "kelvo/base/json.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/event_bridge/event_bridge.h"
#include "kelvo/extension_consent/extension_consent.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/extension_lifecycle/neighbours.h"
#include "kelvo/extension_permissions/commands.h"
#include "kelvo/extension_permissions/extension_permissions.h"
#include "kelvo/extension_permissions/permission_args.h"
#include "kelvo/extension_permissions/shell_trust.h"
#include "kelvo/host/json_store.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::extension_permissions {

namespace {

namespace consent = extension_consent;
using extension_lifecycle::ExtensionRegistryState;
using extension_lifecycle::ExtensionSettings;
using extension_permissions::ExtensionPermissionRegistry;
using extension_permissions::ShellTrust;

constexpr const char* kLogSource = "kelvo::extension_permissions";
constexpr std::string_view kConsentChanged = "kelvo:consent-changed";

struct CallTypeArgs {
  std::string extension_id;
  std::string call_type;
};
KELVO_FIELDS(CallTypeArgs, extension_id, call_type);

struct DeclarationArgs {
  std::string extension_id;
  std::vector<std::string> permissions;
  std::optional<kelvo::Json> permission_args;
};
KELVO_FIELDS(DeclarationArgs, extension_id, permissions, permission_args);

// What an extension declares, as the registry of extensions or a call gives it.
struct Declaration {
  std::vector<std::string> permissions;
  kelvo::Json args = kelvo::Json::object();
  std::vector<std::string> runtimes;
  bool built_in = false;
};

std::optional<Declaration> known_declaration(const ExtensionRegistryState& extensions,
                                             const std::string& extension_id) {
  auto record = extensions.get(extension_id);
  if (!record) return std::nullopt;
  const auto& manifest = record->manifest;
  Declaration out;
  out.permissions = manifest.permissions.value_or(std::vector<std::string>{});
  if (manifest.permission_args && manifest.permission_args->is_object())
    out.args = *manifest.permission_args;
  out.runtimes = manifest.runtimes.value_or(std::vector<std::string>{});
  out.built_in = record->is_built_in;
  return out;
}

ipc::Answer<void> require_id(const std::string& extension_id) {
  if (utf8::trim_white_space(extension_id).empty())
    return Unexpected(AppError::validation("extension_id cannot be empty"));
  return {};
}

consent::SettingsFile settings_file(ExtensionSettings& settings) {
  return {*settings.store, settings.update_mutex};
}

void evict_http_clients(const host::ManagedState& app, const std::string& extension_id) {
  if (auto pool = app.try_get<extension_lifecycle::neighbours::HttpClientPool>())
    pool->evict_extension(extension_id);
}

extension_permissions::PermissionCheckResult check_extension_permission(
    const CallTypeArgs& args, const ExtensionPermissionRegistry& registry) {
  return registry.check_call(args.extension_id, args.call_type);
}

Expected<kelvo::Json, AppError> register_extension_permissions(
    ipc::Call& call, DeclarationArgs args, ExtensionPermissionRegistry& registry,
    const ExtensionRegistryState& extensions, ExtensionSettings& settings) {
  if (auto valid = require_id(args.extension_id); !valid) return Unexpected(valid.error());
  auto declaration = known_declaration(extensions, args.extension_id);
  if (!declaration) {
    // A manifest's arguments were checked when it was read; a call's own are
    // checked here before anything is granted on them.
    Declaration own{std::move(args.permissions),
                    args.permission_args && !args.permission_args->is_null()
                        ? std::move(*args.permission_args)
                        : kelvo::Json::object(),
                    {}};
    if (!own.args.is_object())
      return Unexpected(AppError::validation("permissionArgs must be a JSON object"));
    if (auto valid = extension_permissions::validate_permission_args(own.permissions, &own.args);
        !valid)
      return Unexpected(valid.error());
    declaration = std::move(own);
  }
  auto record = consent::get_consent(settings_file(settings), args.extension_id);
  if (!record) return Unexpected(record.error());
  const bool covered = consent::declaration_covered(declaration->permissions, declaration->args,
                                                    declaration->built_in, *record);
  if (covered) {
    std::map<std::string, kelvo::Json, std::less<>> granted_args;
    for (auto& [name, value] : declaration->args.items()) granted_args.emplace(name, value);
    registry.register_permissions(
        args.extension_id,
        std::set<std::string>(declaration->permissions.begin(), declaration->permissions.end()),
        std::move(granted_args));
  } else {
    log_warn(kLogSource, "Withholding permission registration for '" + args.extension_id +
                             "': declared permissions exceed recorded consent");
    registry.unregister(args.extension_id);
  }
  evict_http_clients(call.managed_state(), args.extension_id);
  kelvo::Json reply = kelvo::Json::object();
  reply["registered"] = covered;
  reply["needsConsent"] = !covered;
  return reply;
}

Expected<kelvo::Json, AppError> check_extension_consent(const ipc::ExtensionIdArgs& args,
                                                        const ExtensionRegistryState& extensions,
                                                        ExtensionSettings& settings) {
  auto declaration = known_declaration(extensions, args.extension_id);
  if (!declaration)
    return Unexpected(AppError::not_found("Extension not found: " + args.extension_id));
  auto record = consent::get_consent(settings_file(settings), args.extension_id);
  if (!record) return Unexpected(record.error());
  kelvo::Json reply = kelvo::Json::object();
  reply["needsConsent"] = !consent::declaration_covered(declaration->permissions, declaration->args,
                                                        declaration->built_in, *record);
  reply["declaredPermissions"] = declaration->permissions;
  reply["declaredArgs"] = declaration->args;
  reply["consented"] = *record ? kelvo::Json(**record) : kelvo::Json(nullptr);
  reply["declaredRuntimes"] = declaration->runtimes;
  return reply;
}

// Trusts each program the extension declared for "shell:spawn", so running
// it needs no further prompt. Failures only log.
void seed_shell_trust(const std::string& extension_id, const consent::ConsentRecord& record,
                      ShellTrust& trust) {
  for (const auto& program :
       consent::declared_shell_programs(record.permissions, record.permission_args)) {
    std::string path = program;
    if (std::filesystem::path(program).is_absolute()) {
      // Only a program that exists is trusted: a path that appears later
      // must not run unprompted.
      std::error_code error;
      if (!std::filesystem::is_regular_file(program, error)) {
        log_warn(kLogSource, "Declared shell program '" + program + "' for '" + extension_id +
                                 "' is not an existing file; skipping trust seed.");
        continue;
      }
    } else {
      auto resolved = trust.resolve_program(program);
      if (!resolved) {
        log_warn(kLogSource, "Declared shell program '" + program + "' for '" + extension_id +
                                 "' did not resolve; skipping trust seed (" +
                                 resolved.error().message() +
                                 "). The runtime prompt will cover it once installed.");
        continue;
      }
      path = std::move(*resolved);
    }
    auto granted = trust.grant(extension_id, path);
    if (!granted)
      log_warn(kLogSource, "Consent accepted for '" + extension_id +
                               "' but seeding shell trust for '" + path +
                               "' failed: " + granted.error().message());
  }
}

ipc::Answer<void> set_extension_consent(ipc::Call& call, DeclarationArgs args,
                                        const ExtensionRegistryState& extensions,
                                        ExtensionSettings& settings,
                                        const consent::ConsentClock& clock, ShellTrust& trust) {
  if (auto valid = require_id(args.extension_id); !valid) return valid;
  consent::ConsentRecord record;
  // A known extension's consent is to what its manifest declares, which is
  // what registration later compares it with.
  if (auto declaration = known_declaration(extensions, args.extension_id)) {
    record.permissions = std::move(declaration->permissions);
    record.permission_args = std::move(declaration->args);
  } else {
    record.permissions = std::move(args.permissions);
    if (args.permission_args && !args.permission_args->is_null())
      record.permission_args = std::move(*args.permission_args);
    if (!record.permission_args.is_object())
      return Unexpected(AppError::validation("permissionArgs must be a JSON object"));
  }
  record.consented_at = clock.now_ms();
  if (auto stored = consent::set_consent(settings_file(settings), args.extension_id, record);
      !stored)
    return stored;
  const auto& app = call.managed_state();
  evict_http_clients(app, args.extension_id);
  seed_shell_trust(args.extension_id, record, trust);
  event_bridge::bridge_emit(app, kConsentChanged, {{"extensionId", args.extension_id}});
  return {};
}

ipc::Answer<void> revoke_extension_consent(ipc::Call& call, const ipc::ExtensionIdArgs& args,
                                           ExtensionPermissionRegistry& registry,
                                           ExtensionSettings& settings, ShellTrust& trust) {
  if (auto valid = require_id(args.extension_id); !valid) return valid;
  if (auto cleared = consent::clear_consent(settings_file(settings), args.extension_id); !cleared)
    return cleared;
  registry.unregister(args.extension_id);
  const auto& app = call.managed_state();
  evict_http_clients(app, args.extension_id);
  if (auto capture = app.try_get<extension_lifecycle::neighbours::ClipboardCapture>()) {
    auto changed = capture->unsubscribe(args.extension_id);
    if (!changed) return Unexpected(std::move(changed).error());
    if (*changed)
      event_bridge::bridge_emit(app, extension_lifecycle::neighbours::kClipboardCaptureEvent,
                                **changed);
  }
  if (auto cleaned = trust.forget_extension(args.extension_id); !cleaned) return cleaned;
  event_bridge::bridge_emit(app, kConsentChanged, {{"extensionId", args.extension_id}});
  return {};
}

}  // namespace

const ipc::CommandSet kExtensionPermissionCommands = {
    {"check_extension_consent", ipc::Sync, ipc::bind<&check_extension_consent>},
    {"check_extension_permission", ipc::Sync, ipc::bind<&check_extension_permission>},
    {"register_extension_permissions", ipc::Sync, ipc::bind<&register_extension_permissions>},
    {"revoke_extension_consent", ipc::Sync, ipc::bind<&revoke_extension_consent>},
    {"set_extension_consent", ipc::Blocking, ipc::bind<&set_extension_consent>},
};

}  // namespace kelvo::extension_permissions
