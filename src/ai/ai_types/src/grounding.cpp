/*
 * Generates the JSON writers of both records from their KELVO_FIELDS lists.
 */
#include "kelvo/ai_types/grounding.h"

#include "kelvo/base/field_writer.h"

namespace kelvo::ai_types {

KELVO_FIELDS_TO_JSON(GroundingSource);
KELVO_FIELDS_TO_JSON(GeminiGrounding);

}  // namespace kelvo::ai_types
