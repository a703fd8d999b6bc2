#pragma once
// The stored snippets, for the command files: each call takes one pooled
// connection of the main database and answers storage errors as AppErrors.

#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/snippets.h"

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::snippets {

using storage::snippets::DataKeyView;
using storage::snippets::Snippet;

Expected<void, AppError> upsert(const storage::DataStore& store, const Snippet& snippet,
                                DataKeyView key);
Expected<std::vector<Snippet>, AppError> get_all(const storage::DataStore& store, DataKeyView key);
Expected<std::vector<Snippet>, AppError> export_for_sync(const storage::DataStore& store,
                                                         DataKeyView key);
Expected<void, AppError> remove(const storage::DataStore& store, std::string_view id);
// Both answer the flag's new value.
Expected<bool, AppError> toggle_pin(const storage::DataStore& store, std::string_view id);
Expected<bool, AppError> toggle_private(const storage::DataStore& store, std::string_view id);
Expected<void, AppError> clear_all(const storage::DataStore& store);

}  // namespace kelvo::snippets
