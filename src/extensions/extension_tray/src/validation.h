#pragma once
// The rules a submitted status-bar item tree must satisfy before anything is
// built from it; the first rule broken is the answer.

#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/expected.h"
#include "kelvo/extension_tray/item.h"

namespace kelvo::extension_tray {

inline constexpr int kMaxTreeDepth = 4;
inline constexpr std::size_t kMaxTitleCodePoints = 32;

Expected<void, AppError> validate_top_level(const StatusBarItem& item);
// `level` is that of the rows: 2 for the rows of a top-level item.
Expected<void, AppError> validate_siblings(const std::vector<StatusBarItem>& rows, int level);

}  // namespace kelvo::extension_tray
