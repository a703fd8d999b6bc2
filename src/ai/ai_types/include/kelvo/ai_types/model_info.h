#pragma once
// One model of a provider's model list, as the model listing replies.

#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/json.h"

namespace kelvo::ai_types {

struct ModelInfo {
  std::string id = {};     // sent to the provider
  std::string label = {};  // for display
  // Absent for a model without a reasoning setting.
  std::optional<std::vector<std::string>> reasoning_efforts = {};

  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};
KELVO_FIELDS(ModelInfo, id, label, reasoning_efforts);

// {"id", "label", "reasoningEfforts"}, the last null when absent. A list of
// them is written as the array of these objects, in order.
void to_json(kelvo::Json& out, const ModelInfo& model);

}  // namespace kelvo::ai_types
