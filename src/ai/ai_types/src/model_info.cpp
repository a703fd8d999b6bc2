#include "kelvo/ai_types/model_info.h"

#include "or_null.h"

namespace kelvo::ai_types {

void to_json(kelvo::Json& out, const ModelInfo& model) {
  out = kelvo::Json::object({{"id", model.id},
                             {"label", model.label},
                             {"reasoningEfforts", detail::or_null(model.reasoning_efforts)}});
}

}  // namespace kelvo::ai_types
