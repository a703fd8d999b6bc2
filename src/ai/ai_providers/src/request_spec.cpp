/*
 * Serializes a request's JSON body through to_json_text, leaving the request unchanged.
 */
#include "kelvo/ai_providers/request_spec.h"

#include "kelvo/base/json_text.h"

namespace kelvo::ai_providers {

std::string body_text(const RequestSpec& request) { return to_json_text(request.body); }

}  // namespace kelvo::ai_providers
