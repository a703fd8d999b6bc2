#pragma once
// The programs each extension may run, for the command files: each call takes
// one pooled connection of the main database; errors stay storage errors,
// which is what the trust commands answer with.

#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/storage/shell.h"
#include "kelvo/storage/storage_error.h"

namespace kelvo {
class Clock;
}

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::shell::trust {

using storage::StorageError;
using storage::shell::TrustedBinary;

Expected<bool, StorageError> is_trusted(const storage::DataStore& store,
                                        const std::string& extension_id,
                                        const std::string& binary_path);
Expected<void, StorageError> grant(const storage::DataStore& store, const Clock& clock,
                                   const std::string& extension_id, const std::string& binary_path);
Expected<void, StorageError> revoke(const storage::DataStore& store,
                                    const std::string& extension_id,
                                    const std::string& binary_path);
// Newest grant first.
Expected<std::vector<TrustedBinary>, StorageError> list(const storage::DataStore& store,
                                                        const std::string& extension_id);
// Every grant of the extension.
Expected<void, StorageError> forget_extension(const storage::DataStore& store,
                                              const std::string& extension_id);

}  // namespace kelvo::shell::trust
