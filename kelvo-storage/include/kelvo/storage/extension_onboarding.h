#pragma once
// Which extensions completed their onboarding: the table extension_onboarding,
// one row per onboarded extension with the second it last completed.

#include <cstdint>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo::storage {
class Connection;
}

namespace kelvo::storage::onboarding_state {

Expected<bool, StorageError> is_onboarded(Connection& connection, std::string_view extension_id);
// Inserts the row or moves its completed_at.
Expected<void, StorageError> mark_onboarded(Connection& connection, std::string_view extension_id,
                                            std::int64_t completed_at);
Expected<void, StorageError> clear(Connection& connection, std::string_view extension_id);

}  // namespace kelvo::storage::onboarding_state
