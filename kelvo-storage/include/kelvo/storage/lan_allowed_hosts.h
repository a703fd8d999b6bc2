#pragma once
// The local-network endpoints the user approved for an extension, in the
// "lan_allowed_hosts" table (see schema.h; created by migration 7). An
// endpoint is approved at most once per extension and never updated in place.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/storage/connection.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage::lan_allowed_hosts {

struct LanAllowedHost {
  std::string id;
  std::string extension_id;
  std::string host;
  std::uint16_t port = 0;
  std::string label;
  std::int64_t created_at = 0;  // milliseconds since the epoch
};
KELVO_FIELDS(LanAllowedHost, id, extension_id, host, port, label, created_at);
// {"id","extensionId","host","port","label","createdAt"}.
void to_json(kelvo::Json& out, const LanAllowedHost& host);

// Inserts the triple unless it is there, then returns its row: the new one or
// the earlier approval, unchanged.
Expected<LanAllowedHost, StorageError> add(Connection& connection, std::string_view extension_id,
                                           std::string_view host, std::uint16_t port,
                                           std::string_view label, std::int64_t now_millis);
// The extension's rows, oldest first.
Expected<std::vector<LanAllowedHost>, StorageError> list(Connection& connection,
                                                         std::string_view extension_id);
// True when a row was deleted.
Expected<bool, StorageError> remove(Connection& connection, std::string_view extension_id,
                                    std::string_view host, std::uint16_t port);
// The number of rows deleted.
Expected<std::size_t, StorageError> clear_for_extension(Connection& connection,
                                                        std::string_view extension_id);

}  // namespace kelvo::storage::lan_allowed_hosts
