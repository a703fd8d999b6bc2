// Commands of the installed applications: listing and syncing them into the
// search index, opening, revealing and uninstalling one, the frontmost one, and the checks
// behind the settings page's folder list.

#include "kelvo/base/json.h"

#include "index_watcher.h"
#include "kelvo/aliases/alias_state.h"
#include "kelvo/applications/applications.h"
#include "kelvo/applications/commands.h"
#include "kelvo/applications/uninstall.h"
#include "kelvo/base/utf8.h"
#include "kelvo/index_events/index_events.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/permission_checks/permission_checks.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/workspace.h"
#include "kelvo/search_engine/search_state.h"
#include "location.h"
#include "open.h"
#include "scan_paths.h"

namespace kelvo::applications {

namespace {

using applications::ApplicationService;

// An absent list and an empty one mean the same, as as_paths turns both into no folders.
struct ExtraPathsArgs {
  std::optional<std::vector<std::string>> extra_paths;
};
KELVO_FIELDS(ExtraPathsArgs, extra_paths);

// existing_paths holds the caller's own folders; the handler puts the default ones in front, so
// they need not be sent.
struct ValidateArgs {
  std::string path;
  std::vector<std::string> existing_paths;
};
KELVO_FIELDS(ValidateArgs, path, existing_paths);

// Shared by run_application_as_admin and scan_uninstall_targets. Both use extension_id only to
// refuse the call when it is present.
struct AdminArgs {
  std::optional<std::string> extension_id;
  std::string path;
};
KELVO_FIELDS(AdminArgs, extension_id, path);

// extension_id serves only to refuse the call. Leaving out data_paths asks for the entry alone to
// be removed.
struct UninstallArgs {
  std::optional<std::string> extension_id;
  std::string path;
  std::optional<std::vector<std::string>> data_paths;
};
KELVO_FIELDS(UninstallArgs, extension_id, path, data_paths);

// The complete list of extra folders, not an addition: it takes the place of the one the watcher
// holds.
struct ScanPathsArgs {
  std::vector<std::string> paths;
};
KELVO_FIELDS(ScanPathsArgs, paths);

// The texts are used as sent: no trimming, no normalising.
std::vector<std::filesystem::path> as_paths(const std::optional<std::vector<std::string>>& texts) {
  return texts ? std::vector<std::filesystem::path>(texts->begin(), texts->end())
               : std::vector<std::filesystem::path>{};
}

Expected<applications::SyncResult, AppError> sync_application_index(
    ipc::Call& call, const ExtraPathsArgs& args, ApplicationService& service,
    search_engine::SearchState& search) {
  // Aliases are looked up for this call and may be missing, so sync has to accept a null pointer.
  // The local handle keeps its place until sync returns, as sync gets just the raw pointer.
  auto aliases = call.managed_state().try_get<aliases::AliasState>();
  return service.sync(search, aliases.get(), as_paths(args.extra_paths));
}

kelvo::Json list_applications_handler(const ExtraPathsArgs& args, ApplicationService& service) {
  // Created as an array up front, so a list without applications is sent as [] and not as null.
  kelvo::Json out = kelvo::Json::array();
  for (const auto& app : service.list(as_paths(args.extra_paths))) out.push_back(app);
  return out;
}

// The reply is null when there is no frontmost application. An empty path becomes null as well, so
// clients need not test for an empty text; the other fields are passed on as they are.
kelvo::Json get_frontmost_application(platform::Workspace& workspace) {
  const auto front = workspace.get_frontmost_application_metadata();
  if (!front) return nullptr;
  return {{"name", front->name},
          {"bundleId", front->bundle_id},
          {"path", front->path.empty() ? kelvo::Json() : kelvo::Json(front->path)},
          {"windowTitle", front->window_title}};
}

Expected<void, AppError> open_application_path_handler(const ipc::PathArgs& args,
                                                       platform::Opener& opener) {
  return applications::open_application_path(opener, args.path);
}

// A folder that is turned down is still a successful command: the reason comes in "error". Both
// keys are present in the reply, with null for the one that has no value.
kelvo::Json validate_application_scan_path(const ValidateArgs& args, ApplicationService& service) {
  // The defaults are spelled as get_default_app_scan_paths sends them, so a default folder that a
  // client sends back has the same text here.
  std::vector<std::string> existing;
  for (const auto& root : applications::default_app_scan_paths(service.environment()))
    existing.push_back(utf8::lossy(root.string()));
  existing.insert(existing.end(), args.existing_paths.begin(), args.existing_paths.end());
  const auto checked =
      applications::validate_user_scan_path(args.path, existing, service.environment().home);
  auto optional = [](const std::optional<std::string>& text) {
    return text ? kelvo::Json(*text) : kelvo::Json();
  };
  return {{"normalizedPath", optional(checked.normalized_path)},
          {"error", optional(checked.error)}};
}

// The normalized text may be empty. It is returned like that, whereas set_application_scan_paths
// skips such a folder.
std::string normalize_scan_path_handler(const ipc::PathArgs& args) {
  return applications::normalize_scan_path(args.path);
}

// Folder names on Linux are plain bytes and need not be UTF-8, but JSON text must be, hence the
// lossy conversion.
std::vector<std::string> get_default_app_scan_paths(ApplicationService& service) {
  std::vector<std::string> out;
  for (const auto& root : applications::default_app_scan_paths(service.environment()))
    out.push_back(utf8::lossy(root.string()));
  return out;
}

Expected<void, AppError> reveal_application(const ipc::PathArgs& args, platform::Opener& opener) {
  // The opener gets the path that the check returned, not the text that was sent, so the check
  // must come first. A refused path is reported with the check's own error.
  auto path = applications::validate_reveal_path(args.path);
  if (!path) return Unexpected(path.error());
  if (auto shown = opener.reveal(*path); !shown)
    return Unexpected(
        AppError::platform("Failed to reveal '" + *path + "': " + shown.error().message()));
  return {};
}

// There is no successful outcome: run_as_administrator yields an error, which is wrapped and
// returned. Callers from extensions get the permission error instead, before the path is looked
// at.
Expected<void, AppError> run_application_as_admin(const AdminArgs& args) {
  if (args.extension_id)
    return Unexpected(
        AppError::permission("run_application_as_admin is only available to core callers"));
  return Unexpected(applications::run_as_administrator(args.path));
}

Expected<applications::UninstallScanResult, AppError> scan_uninstall_targets(
    const AdminArgs& args, applications::Uninstaller& uninstaller) {
  // The test is for presence alone: an empty extension id is refused too. It comes before the
  // scan, so a refused caller learns nothing about the path.
  if (args.extension_id)
    return Unexpected(
        AppError::permission("scan_uninstall_targets is only available to core callers"));
  return uninstaller.scan(args.path);
}

Expected<void, AppError> uninstall_application(const UninstallArgs& args,
                                               applications::Uninstaller& uninstaller) {
  // Refused before the uninstaller is called, so nothing has been moved when this error is
  // returned.
  if (args.extension_id)
    return Unexpected(
        AppError::permission("uninstall_application is only available to core callers"));
  return uninstaller.uninstall(args.path, args.data_paths.value_or(std::vector<std::string>{}));
}

// Unlike as_paths, this normalizes the texts first. One that comes out empty is dropped without an
// error, and the rest of the list still takes effect. Duplicates may remain here, since
// compute_watch_set keeps the first of them.
Expected<void, AppError> set_application_scan_paths(const ScanPathsArgs& args,
                                                    applications::IndexWatcher& watcher) {
  std::vector<std::filesystem::path> folders;
  for (const auto& text : args.paths)
    if (auto normalized = applications::normalize_scan_path(text); !normalized.empty())
      folders.emplace_back(std::move(normalized));
  // An error here means that the new folders could not be put in place. Success does not mean that
  // the index is up to date: the sync that follows a change is handed to the watcher's run_resync,
  // and its result is not part of this reply.
  return watcher.set_extra_paths(std::move(folders));
}

Expected<std::string, AppError> application_index_subscribe(
    const ipc::SubscribeArgs& args, const permission_checks::PermissionChecks& permissions,
    index_events::IndexEventHub& hub) {
  if (auto allowed = permissions.check(args.extension_id, "application:read"); !allowed)
    return Unexpected(std::move(allowed).error());
  // Passing the permission check does not prove that an id is there, and the subscription is
  // registered under it. This test also guards the dereference at the end.
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for subscribe"));
  // Unknown names are skipped and repeated ones merge in the set. One known and one unknown name
  // subscribe to the known one; an error comes only when no known name is left.
  std::unordered_set<index_events::IndexEventKind> kinds;
  for (const auto& text : args.event_types)
    if (auto kind = index_events::parse_index_event_kind(text)) kinds.insert(*kind);
  if (kinds.empty())
    return Unexpected(AppError::validation("at least one valid event type required"));
  return hub.subscribe(*args.extension_id, std::move(kinds));
}

Expected<void, AppError> application_index_unsubscribe(
    const ipc::UnsubscribeArgs& args, const permission_checks::PermissionChecks& permissions,
    index_events::IndexEventHub& hub) {
  // Ending a subscription needs the same permission as starting one, so an extension without it is
  // refused here as well.
  if (auto allowed = permissions.check(args.extension_id, "application:read"); !allowed)
    return Unexpected(std::move(allowed).error());
  if (!args.extension_id)
    return Unexpected(AppError::validation("extensionId required for unsubscribe"));
  // The hub gets the extension id together with the subscription id, so it can tell whose
  // subscription is meant.
  return hub.unsubscribe(*args.extension_id, args.subscription_id);
}

}  // namespace

// The texts are the names callers use, so renaming one breaks its clients, while a handler can be
// renamed freely. Handlers take different parameters, in part arguments and in part services, and
// the same bind serves them all. The Async ones list, sync, or ask the workspace for the frontmost
// application.
const ipc::CommandSet kApplicationCommands = {
    {"application_index_subscribe", ipc::Sync, ipc::bind<&application_index_subscribe>},
    {"application_index_unsubscribe", ipc::Sync, ipc::bind<&application_index_unsubscribe>},
    {"get_default_app_scan_paths", ipc::Sync, ipc::bind<&get_default_app_scan_paths>},
    {"normalize_scan_path", ipc::Sync, ipc::bind<&normalize_scan_path_handler>},
    {"open_application_path", ipc::Sync, ipc::bind<&open_application_path_handler>},
    {"reveal_application", ipc::Sync, ipc::bind<&reveal_application>},
    {"run_application_as_admin", ipc::Sync, ipc::bind<&run_application_as_admin>},
    {"scan_uninstall_targets", ipc::Sync, ipc::bind<&scan_uninstall_targets>},
    {"set_application_scan_paths", ipc::Sync, ipc::bind<&set_application_scan_paths>},
    {"uninstall_application", ipc::Sync, ipc::bind<&uninstall_application>},
    {"validate_application_scan_path", ipc::Sync, ipc::bind<&validate_application_scan_path>},
    {"get_frontmost_application", ipc::Async, ipc::bind<&get_frontmost_application>},
    {"list_applications", ipc::Async, ipc::bind<&list_applications_handler>},
    {"sync_application_index", ipc::Async, ipc::bind<&sync_application_index>},
};

}  // namespace kelvo::applications
