// The argument values each command was last run with, read when its argument
// form opens and written after a run that passed its checks.

#include "kelvo/extension_data/command_memory.h"

#include "kelvo/base/json.h"

#include "kelvo/base/clock.h"
#include "kelvo/extension_data/commands.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::extension_data {

namespace {

namespace defaults = storage::command_arg_defaults;
using storage::DataStore;

struct GetDefaultsArgs {
  std::string extension_id;
  std::string command_id;
  // A request that leaves this out is treated as naming a plain command.
  bool is_dynamic = false;
};
KELVO_FIELDS(GetDefaultsArgs, extension_id, command_id, is_dynamic);

struct SetDefaultsArgs {
  std::string extension_id;
  std::string command_id;
  bool is_dynamic = false;
  defaults::ArgumentValues values;
};
KELVO_FIELDS(SetDefaultsArgs, extension_id, command_id, is_dynamic, values);

// Both commands must build the key here, as values stored under one form would not be found under
// the other. Plain ids pass through unchanged.
std::string command_key(const std::string& command_id, bool is_dynamic) {
  return is_dynamic ? defaults::dynamic_command_id_key(command_id) : command_id;
}

// The ids are checked as the caller sent them, before the storage key is derived and before the
// store is touched. A storage failure is passed on as the command's error.
ipc::Answer<kelvo::Json> command_arg_defaults_get(const GetDefaultsArgs& args, DataStore& store) {
  if (auto valid = ipc::check_command_ids(args.extension_id, args.command_id); !valid)
    return Unexpected(std::move(valid).error());
  auto values = extension_data::argument_defaults(store, args.extension_id,
                                                  command_key(args.command_id, args.is_dynamic));
  if (!values) return Unexpected(std::move(values).error());
  return kelvo::Json(*values);
}

// The values replace the remembered set as a whole, so the caller has to send every argument it
// wants kept; an empty map forgets them all.
ipc::Answer<void> command_arg_defaults_set(const SetDefaultsArgs& args, DataStore& store) {
  if (auto valid = ipc::check_command_ids(args.extension_id, args.command_id); !valid) return valid;
  return extension_data::remember_arguments(store, SystemClock(), args.extension_id,
                                            command_key(args.command_id, args.is_dynamic),
                                            args.values);
}

}  // namespace

// Callers reach the handlers by these strings, so renaming a function leaves the interface alone
// while changing a string breaks it.
const ipc::CommandSet kCommandArgDefaultsCommands = {
    {"command_arg_defaults_get", ipc::Blocking, ipc::bind<&command_arg_defaults_get>},
    {"command_arg_defaults_set", ipc::Blocking, ipc::bind<&command_arg_defaults_set>},
};

}  // namespace kelvo::extension_data
