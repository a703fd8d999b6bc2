/*
 * Runs the trust operations on the data store: each function borrows a connection through
 * with_connection and passes its arguments to the matching row function of storage::shell. Nothing
 * is kept here between calls, and errors come back as StorageError for the caller to convert.
 */
#include "kelvo/shell/trust.h"

#include "kelvo/storage/pooled_connection.h"

namespace kelvo::shell::trust {

namespace rows = storage::shell;
using storage::Connection;
using storage::DataStore;
using storage::with_connection;

// There are three outcomes: an error, true and false. Testing the Expected itself only tells
// whether the lookup worked, so callers must look at the value inside.
Expected<bool, StorageError> is_trusted(const DataStore& store, const std::string& extension_id,
                                        const std::string& binary_path) {
  return with_connection(
      store, [&](Connection& c) { return rows::is_trusted(c, extension_id, binary_path); });
}

Expected<void, StorageError> grant(const DataStore& store, const Clock& clock,
                                   const std::string& extension_id,
                                   const std::string& binary_path) {
  return with_connection(
      store, [&](Connection& c) { return rows::grant_trust(c, clock, extension_id, binary_path); });
}

Expected<void, StorageError> revoke(const DataStore& store, const std::string& extension_id,
                                    const std::string& binary_path) {
  return with_connection(
      store, [&](Connection& c) { return rows::revoke_trust(c, extension_id, binary_path); });
}

Expected<std::vector<TrustedBinary>, StorageError> list(const DataStore& store,
                                                        const std::string& extension_id) {
  return with_connection(store, [&](Connection& c) { return rows::list_trusted(c, extension_id); });
}

// Takes no path, unlike revoke: it works on the extension as a whole.
Expected<void, StorageError> forget_extension(const DataStore& store,
                                              const std::string& extension_id) {
  return with_connection(store,
                         [&](Connection& c) { return rows::cleanup_extension(c, extension_id); });
}

}  // namespace kelvo::shell::trust
