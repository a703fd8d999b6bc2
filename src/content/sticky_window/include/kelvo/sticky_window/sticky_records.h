#pragma once
// The stored sticky notes, for the command files: each call takes one pooled
// connection of the main database and answers storage errors as AppErrors.

#include <string_view>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/storage/sticky_notes.h"

namespace kelvo::storage {
class DataStore;
}

namespace kelvo::sticky_window {

Expected<bool, AppError> is_stuck(const storage::DataStore& store, std::string_view note_id);
Expected<std::vector<storage::sticky_notes::StickyNote>, AppError> list_stuck(
    const storage::DataStore& store);
Expected<void, AppError> save_geometry(const storage::DataStore& store, std::string_view note_id,
                                       double x, double y, double width, double height);

}  // namespace kelvo::sticky_window
