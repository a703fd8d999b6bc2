// Replacing an extension's dynamic commands: the whole list is validated
// before anything changes, then the registry, the search index and the
// remembered argument values of removed commands follow.

#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/dynamic_commands/validation.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/icons/icon_resolution.h"
#include "kelvo/search_engine/search_state.h"
#include "kelvo/storage/command_arg_defaults.h"
#include "kelvo/storage/data_store.h"
#include "log_source.h"

namespace kelvo::extension_lifecycle {

namespace {

using dynamic_commands::RegisteredCommand;

// Text of nothing but white space counts as blank, so a name of spaces is refused like an empty
// one.
bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

// Reduces each command to what the search index takes; the arguments shrink to a flag saying
// whether there are any.
std::vector<search_engine::RegisteredCommand> search_items(
    const std::vector<RegisteredCommand>& commands) {
  std::vector<search_engine::RegisteredCommand> out;
  out.reserve(commands.size());
  for (const auto& command : commands) {
    out.push_back({.id = command.id,
                   .name = command.name,
                   .description = command.description,
                   .icon = command.icon,
                   .type_label = command.type_label,
                   .has_arguments = !command.arguments.empty()});
  }
  return out;
}

// Registry, index, then the remembered values of the removed commands.
Result apply(const host::ManagedState& app, const std::string& extension_id,
             std::vector<RegisteredCommand> commands, std::string_view log_label) {
  auto registry = app.try_get<dynamic_commands::DynamicCommandRegistry>();
  if (!registry)
    return Unexpected(AppError::other("the dynamic command registry is not installed"));
  // Built before the commands are moved into the registry on the next line; in the other order the
  // index would be filled from a moved-from list.
  const auto items = search_items(commands);
  // The diff steers the rest: with a and b registered and b and c given, a is removed, b kept and
  // c added, logged as "+1 -1 =1".
  const auto diff = registry->replace_for_extension(extension_id, std::move(commands));
  // The registry has already changed at this point, so an index failure is returned with the new
  // commands in place and the remembered values untouched. Without search state the step is
  // skipped.
  if (auto search = app.try_get<search_engine::SearchState>()) {
    if (auto synced = search->replace_dynamic_commands(extension_id, items); !synced) {
      return Unexpected(AppError::other("Failed to sync dynamic command search index: " +
                                        synced.error().message()));
    }
  }
  // Kept commands retain their remembered values; only those of removed ids are cleared. With
  // nothing removed no connection is requested.
  if (!diff.removed.empty()) {
    if (auto store = app.try_get<storage::DataStore>()) {
      // Failing to get a connection ends the call with that error, whereas failures of the
      // clearing itself are only logged below.
      KELVO_TRY(auto connection, store->conn());
      const auto cleared = storage::command_arg_defaults::clear_for_dynamic_ids(
          *connection, extension_id, diff.removed);
      for (const auto& [id, error] : cleared.failed) {
        log_warn(kLogSource, "Failed to clear persisted args for removed dynamic command '" +
                                 extension_id + "/" + id + "': " + error.message());
      }
      if (cleared.commit_failed) {
        log_warn(kLogSource, "Failed to clear persisted args of removed dynamic commands of '" +
                                 extension_id + "'");
      }
    }
  }
  log_info(kLogSource, std::string(log_label) + " for '" + extension_id + "': +" +
                           std::to_string(diff.added.size()) + " -" +
                           std::to_string(diff.removed.size()) + " =" +
                           std::to_string(diff.kept.size()));
  return {};
}

// A missing registry and an unknown id give the same not-found error. The returned pointer shares
// ownership, so the record stays valid for the caller even if the registry replaces it meanwhile.
Expected<RecordPtr, AppError> find_record(const host::ManagedState& app,
                                          const std::string& extension_id) {
  auto registry = app.try_get<ExtensionRegistryState>();
  RecordPtr record = registry ? registry->get(extension_id) : nullptr;
  if (!record) return Unexpected(AppError::not_found("Extension not found: " + extension_id));
  return record;
}

}  // namespace

// Stops at the first command that fails and names its id in the message. The validators return a
// reason when something is wrong and nothing when all is well, so a value in these conditions
// means refusal. Nothing is changed here, which lets both replace functions call it before apply.
Result validate_registrations(const std::vector<RegisteredCommand>& commands) {
  for (const auto& command : commands) {
    auto refuse = [&](const std::string& reason) {
      return Unexpected(AppError::validation("dynamic command id '" + command.id + "': " + reason));
    };
    if (auto v = dynamic_commands::validate_dynamic_id(command.id)) return refuse(*v);
    if (is_blank(command.name)) return refuse("name must not be empty");
    if (auto v = dynamic_commands::validate_arguments(command.arguments)) return refuse(*v);
    // Optional, and checked against the command's own arguments, which have passed their
    // validation by now.
    if (command.require_any_of) {
      if (auto v = dynamic_commands::validate_require_any_of(*command.require_any_of,
                                                             command.arguments)) {
        return refuse(*v);
      }
    }
  }
  return {};
}

Result replace_dynamic_commands(const host::ManagedState& app, const std::string& extension_id,
                                std::vector<RegisteredCommand> commands) {
  if (is_blank(extension_id)) {
    return Unexpected(AppError::validation(
        "extension_id missing — IPC router should inject it from the trusted iframe"));
  }
  // Runs before the lookup, so a bad list is reported as such even when the extension is unknown.
  if (auto valid = validate_registrations(commands); !valid) return valid;
  auto record = find_record(app, extension_id);
  if (!record) return Unexpected(std::move(record).error());
  const auto& background = (*record)->manifest.background;
  // Both a missing background section and a blank main are refused. The built-in variant below has
  // no such condition.
  if (!background || is_blank(background->main)) {
    return Unexpected(AppError::validation(
        "extension '" + extension_id +
        "' does not declare background.main; dynamic commands must be registered from a worker "
        "iframe"));
  }
  return apply(app, extension_id, std::move(commands), "Dynamic commands");
}

Result replace_dynamic_commands_builtin(const host::ManagedState& app,
                                        const std::string& extension_id,
                                        std::vector<RegisteredCommand> commands) {
  // The lookup comes first here: an unknown id gives not-found, and an extension that is not
  // built-in is refused before its command list is examined.
  auto record = find_record(app, extension_id);
  if (!record) return Unexpected(std::move(record).error());
  if (!(*record)->is_built_in) {
    return Unexpected(
        AppError::validation("extension '" + extension_id + "' is not a built-in feature"));
  }
  if (is_blank(extension_id)) {
    return Unexpected(AppError::validation("extension_id must not be empty"));
  }
  if (auto valid = validate_registrations(commands); !valid) return valid;
  return apply(app, extension_id, std::move(commands), "Dynamic commands (builtin)");
}

// An id that does not parse, a missing registry and an unknown command all answer with JSON null,
// not with an error, so callers must test the value.
Expected<kelvo::Json, AppError> get_dynamic_command_meta(const host::ManagedState& app,
                                                         const std::string& object_id) {
  auto parts = dynamic_commands::parse_dynamic_object_id(object_id);
  if (!parts) return kelvo::Json(nullptr);
  auto registry = app.try_get<dynamic_commands::DynamicCommandRegistry>();
  if (!registry) return kelvo::Json(nullptr);
  auto command = registry->get_meta(parts->first, parts->second);
  if (!command) return kelvo::Json(nullptr);
  kelvo::Json meta;
  meta["extensionId"] = parts->first;
  meta["commandId"] = command->id;
  meta["commandName"] = command->name;
  std::optional<icons::ResolvedIcon> icon;
  // The icon is resolved for the extension named in the object id. An icon that is not declared
  // and one that does not resolve both end up as null below.
  if (command->icon) icon = icons::resolve_icon(*command->icon, parts->first, true);
  meta["icon"] = icon ? kelvo::Json(*icon) : kelvo::Json(nullptr);
  meta["args"] = command->arguments;
  // This key is left out when the command declares no such rule, while "icon" is present in every
  // answer, if only as null.
  if (command->require_any_of) meta["requireAnyOf"] = *command->require_any_of;
  return kelvo::Json(meta);
}

}  // namespace kelvo::extension_lifecycle
