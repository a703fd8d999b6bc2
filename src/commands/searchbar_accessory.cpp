// The option last chosen in each command's search-bar accessory.

#include "kelvo/storage/searchbar_accessory.h"

#include "kelvo/base/json.h"

#include "command_sets.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/utf8.h"
#include "kelvo/ipc/bind.h"
#include "kelvo/storage/data_store.h"

namespace kelvo::commands {

namespace {

namespace accessory = storage::searchbar_accessory;
using storage::DataStore;

template <class T>
using Answer = Expected<T, AppError>;

struct GetArgs {
  std::string extension_id;
  std::string command_id;
};
KELVO_ARGS(GetArgs, extension_id, command_id);

struct SetArgs {
  std::string extension_id;
  std::string command_id;
  std::string value;
};
KELVO_ARGS(SetArgs, extension_id, command_id, value);

// Ids are checked trimmed and used as given.
Expected<void, AppError> check_ids(const std::string& extension_id, const std::string& command_id) {
  if (utf8::trim_white_space(extension_id).empty())
    return Unexpected(AppError::validation("extension_id cannot be empty"));
  if (utf8::trim_white_space(command_id).empty())
    return Unexpected(AppError::validation("command_id cannot be empty"));
  return {};
}

Answer<kelvo::Json> searchbar_accessory_get(const GetArgs& args, DataStore& store) {
  if (auto valid = check_ids(args.extension_id, args.command_id); !valid)
    return Unexpected(std::move(valid).error());
  auto connection = store.conn();
  if (!connection) return Unexpected(connection.error().to_app_error());
  auto value = accessory::get(**connection, args.extension_id, args.command_id);
  if (!value) return Unexpected(value.error().to_app_error());
  return *value ? kelvo::Json(**value) : kelvo::Json(nullptr);
}

Answer<void> searchbar_accessory_set(const SetArgs& args, DataStore& store) {
  if (auto valid = check_ids(args.extension_id, args.command_id); !valid) return valid;
  auto connection = store.conn();
  if (!connection) return Unexpected(connection.error().to_app_error());
  auto written =
      accessory::set(**connection, SystemClock(), args.extension_id, args.command_id, args.value);
  if (!written) return Unexpected(written.error().to_app_error());
  return {};
}

}  // namespace

const ipc::CommandSet kSearchbarAccessoryCommands = {
    {"searchbar_accessory_get", ipc::Async, ipc::bind<&searchbar_accessory_get>},
    {"searchbar_accessory_set", ipc::Async, ipc::bind<&searchbar_accessory_set>},
};

}  // namespace kelvo::commands
