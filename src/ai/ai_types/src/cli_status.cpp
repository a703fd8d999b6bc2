/*
 * Generates the JSON writers of both records from their KELVO_FIELDS lists.
 */
#include "kelvo/ai_types/cli_status.h"

#include "kelvo/base/field_writer.h"

namespace kelvo::ai_types {

KELVO_FIELDS_TO_JSON(CliAccountInfo);
KELVO_FIELDS_TO_JSON(CliStatus);

}  // namespace kelvo::ai_types
