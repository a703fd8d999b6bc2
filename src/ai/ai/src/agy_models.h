#pragma once
// What the agy tool's "models" command prints, read as models.

#include <string_view>
#include <vector>

#include "kelvo/ai_types/model_info.h"

namespace kelvo::ai {

// One model a line: the id, then, after a tab, its label (else the id); the
// efforts "low", "medium", "high" when the label names one of them, else none.
// Blank lines and the "Fetching" progress lines are skipped; bytes that are
// not UTF-8 are replaced.
std::vector<ai_types::ModelInfo> parse_agy_models(std::string_view output);

}  // namespace kelvo::ai
