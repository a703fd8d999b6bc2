// The extension registry's commands: discovery, queries, switches,
// uninstall, developer folders, themes and the platform filter.

#include <filesystem>

#include "kelvo/extension_discovery/compatibility.h"
#include "kelvo/extension_lifecycle/commands.h"
#include "kelvo/extension_lifecycle/extension_lifecycle.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"

namespace kelvo::extension_lifecycle {

namespace {

namespace lifecycle = extension_lifecycle;
using lifecycle::ExtensionDirectories;

// The field list below repeats the members by name, so a field added to the struct has to be added
// there as well. The same holds for the other argument structs here.
struct SetEnabledArgs {
  std::string extension_id;
  bool enabled;
};
KELVO_FIELDS(SetEnabledArgs, extension_id, enabled);

struct RegisterDevArgs {
  std::string extension_id;
  std::string path;
};
KELVO_FIELDS(RegisterDevArgs, extension_id, path);

struct PlatformArgs {
  std::vector<extension_discovery::PlatformCheckItem> items;
};
KELVO_FIELDS(PlatformArgs, items);

// Dereferences the pointer without a check, so it may only be given a record taken from a
// successful result. The reply gets its own JSON value and shares nothing with the registry's
// record.
kelvo::Json record_json(const lifecycle::RecordPtr& record) {
  return kelvo::Json(kelvo::Json(*record));
}

Expected<kelvo::Json, AppError> discover_extensions_handler(ipc::Call& call) {
  auto records = lifecycle::discover_extensions(call.managed_state());
  if (!records) return Unexpected(std::move(records).error());
  // Starting from an explicit array makes a discovery without records answer with an empty array.
  // The order is the sorted one that discovery returned.
  kelvo::Json out = kelvo::Json::array();
  for (const auto& record : *records) out.push_back(record_json(record));
  return out;
}

Expected<kelvo::Json, AppError> get_extension_handler(ipc::Call& call,
                                                      const ipc::ExtensionIdArgs& args) {
  auto record = lifecycle::get_extension(call.managed_state(), args.extension_id);
  if (!record) return Unexpected(std::move(record).error());
  return record_json(*record);
}

// The handlers that need only the directories take them as a parameter; those that reach the
// registry and its neighbours take the call and pass on its managed state.
Expected<std::vector<std::string>, AppError> list_installed_extensions(
    ExtensionDirectories& directories) {
  return directories.list_installed();
}

Expected<std::string, AppError> get_extensions_dir(ExtensionDirectories& directories) {
  return directories.extensions_dir();
}

Expected<std::string, AppError> get_builtin_features_path(ExtensionDirectories& directories) {
  return directories.builtin_features_path();
}

// Answers only yes or no: an empty path is false without touching the disk, and a path whose state
// cannot be determined is false too. The error_code overload keeps a file system failure from
// being thrown out of the handler.
bool check_path_exists(const ipc::PathArgs& args) {
  std::error_code error;
  return !args.path.empty() && std::filesystem::exists(args.path, error) && !error;
}

Expected<kelvo::Json, AppError> get_scheduled_tasks_handler(ipc::Call& call) {
  return lifecycle::get_scheduled_tasks(call.managed_state());
}

// Works on the items in the request alone and asks for neither managed state nor directories. It
// is the one handler bound as Sync in the table below.
std::vector<std::string> filter_compatible_extensions(const PlatformArgs& args) {
  return extension_discovery::filter_platform_compatible_ids(args.items);
}

Expected<kelvo::Json, AppError> get_theme_definition_handler(ipc::Call& call,
                                                             const ipc::ExtensionIdArgs& args) {
  return lifecycle::get_theme_definition(call.managed_state(), args.extension_id);
}

Expected<void, AppError> set_extension_enabled_handler(ipc::Call& call,
                                                       const SetEnabledArgs& args) {
  return lifecycle::set_extension_enabled(call.managed_state(), args.extension_id, args.enabled);
}

Expected<void, AppError> uninstall_extension_handler(ipc::Call& call,
                                                     const ipc::ExtensionIdArgs& args) {
  return lifecycle::uninstall_extension(call.managed_state(), args.extension_id);
}

// Checks nothing itself: register_dev_extension validates the id and the path before it reads or
// writes the file, and its error goes back to the caller unchanged.
Expected<void, AppError> register_dev_extension_handler(const RegisterDevArgs& args,
                                                        ExtensionDirectories& directories) {
  return lifecycle::register_dev_extension(directories, args.extension_id, args.path);
}

// An unparsable file yields an empty map here, while registering a folder against that same file
// fails. An empty answer therefore does not prove that no file exists.
Expected<std::map<std::string, std::string>, AppError> get_dev_extension_paths_handler(
    ExtensionDirectories& directories) {
  return lifecycle::get_dev_extension_paths(directories);
}

}  // namespace

// Maps each command name to how it runs and to its handler. The handlers differ in shape: some
// take the call, some an argument struct, some the directories, and they return either a plain
// value or an Expected. The names are what callers send, so renaming a C++ function is harmless
// but changing a string breaks its callers.
const ipc::CommandSet kExtensionCommands = {
    {"discover_extensions", ipc::Async, ipc::bind<&discover_extensions_handler>},
    {"get_extension", ipc::Async, ipc::bind<&get_extension_handler>},
    {"list_installed_extensions", ipc::Async, ipc::bind<&list_installed_extensions>},
    {"get_extensions_dir", ipc::Async, ipc::bind<&get_extensions_dir>},
    {"get_builtin_features_path", ipc::Async, ipc::bind<&get_builtin_features_path>},
    {"check_path_exists", ipc::Async, ipc::bind<&check_path_exists>},
    {"get_scheduled_tasks", ipc::Async, ipc::bind<&get_scheduled_tasks_handler>},
    {"filter_compatible_extensions", ipc::Sync, ipc::bind<&filter_compatible_extensions>},
    {"get_theme_definition", ipc::Async, ipc::bind<&get_theme_definition_handler>},
    {"set_extension_enabled", ipc::Async, ipc::bind<&set_extension_enabled_handler>},
    {"uninstall_extension", ipc::Async, ipc::bind<&uninstall_extension_handler>},
    {"register_dev_extension", ipc::Async, ipc::bind<&register_dev_extension_handler>},
    {"get_dev_extension_paths", ipc::Async, ipc::bind<&get_dev_extension_paths_handler>},
};

}  // namespace kelvo::extension_lifecycle
