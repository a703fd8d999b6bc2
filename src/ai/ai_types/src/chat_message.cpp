/*
 * Generates the JSON writer of ChatMessage from its KELVO_FIELDS list.
 */
#include "kelvo/ai_types/chat_message.h"

#include "kelvo/base/field_writer.h"

namespace kelvo::ai_types {

KELVO_FIELDS_TO_JSON(ChatMessage);

}  // namespace kelvo::ai_types
