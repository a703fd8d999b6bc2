/*
 * Runs each read or write of remembered arguments and accessory choices as one storage call on a
 * connection obtained through on_connection. The functions keep no state of their own: store,
 * clock and ids come from the caller, and the storage layer does the actual work. Failures come
 * back as AppErrors, unlike the key-value functions, which use with_connection and keep storage
 * errors.
 */
#include "kelvo/extension_data/command_memory.h"

#include "kelvo/storage/pooled_connection.h"
#include "kelvo/storage/searchbar_accessory.h"

namespace kelvo::extension_data {

namespace defaults = storage::command_arg_defaults;
namespace accessory = storage::searchbar_accessory;
using storage::Connection;
using storage::DataStore;
using storage::on_connection;

// The key is used as given, so a dynamic command's id must already have been turned into its
// dynamic key.
Expected<ArgumentValues, AppError> argument_defaults(const DataStore& store,
                                                     const std::string& extension_id,
                                                     const std::string& command_key) {
  return on_connection(store,
                       [&](Connection& c) { return defaults::get(c, extension_id, command_key); });
}

// The clock is handed on to the storage call, which leaves the source of time to the caller.
Expected<void, AppError> remember_arguments(const DataStore& store, const Clock& clock,
                                            const std::string& extension_id,
                                            const std::string& command_key,
                                            const ArgumentValues& values) {
  return on_connection(store, [&](Connection& c) {
    return defaults::set(c, clock, extension_id, command_key, values);
  });
}

// An absent choice is an empty optional inside a successful answer, distinct from a failed read.
Expected<std::optional<std::string>, AppError> accessory_choice(const DataStore& store,
                                                                const std::string& extension_id,
                                                                const std::string& command_id) {
  return on_connection(store,
                       [&](Connection& c) { return accessory::get(c, extension_id, command_id); });
}

Expected<void, AppError> remember_accessory_choice(const DataStore& store, const Clock& clock,
                                                   const std::string& extension_id,
                                                   const std::string& command_id,
                                                   const std::string& value) {
  return on_connection(store, [&](Connection& c) {
    return accessory::set(c, clock, extension_id, command_id, value);
  });
}

}  // namespace kelvo::extension_data
