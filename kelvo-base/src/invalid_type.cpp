/*
 * Puts a JSON value into words for an error message: scalars with their value, such as integer
 * `5`, arrays and objects by kind alone.
 */
#include "kelvo/base/invalid_type.h"

#include "kelvo/base/json.h"

namespace kelvo {

std::string describe_json_value(const kelvo::Json& value) {
  switch (value.type()) {
    case kelvo::Json::value_t::null:
      return "null";
    case kelvo::Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case kelvo::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case kelvo::Json::value_t::number_integer:
    case kelvo::Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case kelvo::Json::value_t::string:
      return "string \"" + value.get<std::string>() + "\"";
    case kelvo::Json::value_t::array:
      return "sequence";
    // Objects end up here, with the types that have no case above.
    default:
      return "map";
  }
}

}  // namespace kelvo
