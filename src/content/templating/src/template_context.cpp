#include <stdexcept>

#include "kelvo/base/invalid_type.h"
#include "kelvo/base/json.h"
#include "kelvo/templating/templating.h"

namespace kelvo::templating {

namespace {

[[noreturn]] void refuse(const kelvo::Json& value) {
  throw std::invalid_argument(kelvo::invalid_type(value.type_name(), "struct TemplateContext"));
}

std::optional<std::string> text_or_null(const kelvo::Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string())
    throw std::invalid_argument(kelvo::invalid_type(value.type_name(), "a string"));
  return value.get<std::string>();
}

}  // namespace

void from_json(const kelvo::Json& in, TemplateContext& out) {
  out = {};
  if (in.is_object()) {
    if (auto it = in.find("query"); it != in.end()) out.query = text_or_null(*it);
    if (auto it = in.find("trigger"); it != in.end()) out.trigger = text_or_null(*it);
    return;
  }
  if (in.is_array()) {
    if (in.size() != 2)
      throw std::invalid_argument("invalid length " + std::to_string(in.size()) +
                                  ", expected struct TemplateContext with 2 elements");
    out.query = text_or_null(in[0]);
    out.trigger = text_or_null(in[1]);
    return;
  }
  refuse(in);
}

}  // namespace kelvo::templating
