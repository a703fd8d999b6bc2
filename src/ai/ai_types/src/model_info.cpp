/*
 * Generates the JSON writer of ModelInfo from its KELVO_FIELDS list.
 */
#include "kelvo/ai_types/model_info.h"

#include "kelvo/base/field_writer.h"

namespace kelvo::ai_types {

KELVO_FIELDS_TO_JSON(ModelInfo);

}  // namespace kelvo::ai_types
