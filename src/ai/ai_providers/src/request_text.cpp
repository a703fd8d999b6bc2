/*
 * Turns keys, addresses, prompts and tool inputs into the strings a request carries, holding no
 * state between calls.
 */
#include "request_text.h"

#include <utility>

#include "kelvo/base/json.h"
#include "kelvo/base/json_sorted.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/utf8.h"

namespace kelvo::ai_providers::requests {

bool is_blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

std::string bearer(std::string_view key) {
  constexpr std::string_view kScheme = "Bearer ";
  std::string value;
  value.reserve(kScheme.size() + key.size());
  value.append(kScheme).append(key);
  return value;
}

std::string endpoint_url(std::string_view base, std::string_view path) {
  // For "host//" the last other character is at 3, so 4 characters are kept; an empty or all-slash
  // base gives npos and leaves the path alone.
  const auto end = base.find_last_not_of('/');
  std::string url(base.substr(0, end == std::string_view::npos ? 0 : end + 1));
  url += path;
  return url;
}

const std::string* sendable_system_prompt(const ai_types::ChatParams& params) {
  if (!params.system_prompt || is_blank(*params.system_prompt)) return nullptr;
  // Points into params, so it is valid only while that prompt stays in place.
  return &*params.system_prompt;
}

bool offers_tools(const ai_types::ChatParams& params) {
  return params.tools && !params.tools->empty();
}

std::string arguments_text(const kelvo::Json& input) {
  // The sort works in place, hence the copy.
  kelvo::Json sorted = input;
  sort_object_keys(sorted);
  return to_json_text(sorted);
}

}  // namespace kelvo::ai_providers::requests
