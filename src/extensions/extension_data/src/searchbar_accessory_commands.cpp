// The option last chosen in each command's search-bar accessory.

#include "kelvo/extension_data/command_memory.h"

#include "kelvo/base/json.h"

#include "kelvo/base/clock.h"
#include "kelvo/extension_data/commands.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/ipc/shared_args.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::extension_data {

namespace {

using storage::DataStore;

// The field names here are also the names listed in KELVO_FIELDS below, so a renamed field must be
// changed in both places.
struct GetAccessoryArgs {
  std::string extension_id;
  std::string command_id;
};
KELVO_FIELDS(GetAccessoryArgs, extension_id, command_id);

struct SetAccessoryArgs {
  std::string extension_id;
  std::string command_id;
  std::string value;
};
KELVO_FIELDS(SetAccessoryArgs, extension_id, command_id, value);

// Answers the stored text, or JSON null when no choice is remembered. The ids are checked before
// the store is touched.
ipc::Answer<kelvo::Json> searchbar_accessory_get(const GetAccessoryArgs& args, DataStore& store) {
  if (auto valid = ipc::check_command_ids(args.extension_id, args.command_id); !valid)
    return Unexpected(std::move(valid).error());
  auto value = extension_data::accessory_choice(store, args.extension_id, args.command_id);
  if (!value) return Unexpected(std::move(value).error());
  // The value has two layers: the outer one (a failed read) was handled above, the inner one says
  // whether a choice exists. A stored empty text is still a choice and answers "", not null.
  return *value ? kelvo::Json(**value) : kelvo::Json(nullptr);
}

// The value itself is not checked here, only the two ids; the system clock is passed along for the
// storing call.
ipc::Answer<void> searchbar_accessory_set(const SetAccessoryArgs& args, DataStore& store) {
  if (auto valid = ipc::check_command_ids(args.extension_id, args.command_id); !valid) return valid;
  return extension_data::remember_accessory_choice(store, SystemClock(), args.extension_id,
                                                   args.command_id, args.value);
}

}  // namespace

// Binds each command name to its handler; both are marked Blocking.
const ipc::CommandSet kSearchbarAccessoryCommands = {
    {"searchbar_accessory_get", ipc::Blocking, ipc::bind<&searchbar_accessory_get>},
    {"searchbar_accessory_set", ipc::Blocking, ipc::bind<&searchbar_accessory_set>},
};

}  // namespace kelvo::extension_data
