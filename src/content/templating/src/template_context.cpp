#include <utility>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"
#include "kelvo/templating/templating.h"

namespace kelvo::templating {

namespace {

using Refusal = Unexpected<std::string>;

// The text, nothing for null, or the refusal of another type.
Expected<std::optional<std::string>, std::string> text_or_null(const kelvo::Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return Refusal(kelvo::invalid_type(value.type_name(), "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

}  // namespace

Expected<TemplateContext, std::string> read_template_context(const kelvo::Json& in) {
  const kelvo::Json* query = nullptr;
  const kelvo::Json* trigger = nullptr;
  if (in.is_object()) {
    if (auto it = in.find("query"); it != in.end()) query = &*it;
    if (auto it = in.find("trigger"); it != in.end()) trigger = &*it;
  } else if (in.is_array()) {
    if (in.size() != 2)
      return Refusal("invalid length " + std::to_string(in.size()) +
                     ", expected struct TemplateContext with 2 elements");
    query = &in[0];
    trigger = &in[1];
  } else {
    return Refusal(kelvo::invalid_type(in.type_name(), "struct TemplateContext"));
  }
  TemplateContext out;
  for (auto [value, member] : {std::pair{query, &out.query}, std::pair{trigger, &out.trigger}}) {
    if (value == nullptr) continue;
    auto text = text_or_null(*value);
    if (!text) return Refusal(std::move(text).error());
    *member = std::move(*text);
  }
  return out;
}

}  // namespace kelvo::templating
