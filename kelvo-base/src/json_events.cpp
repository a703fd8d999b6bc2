#include "kelvo/base/json_events.h"

#include <simdjson.h>

#include <cstdint>

namespace kelvo {
namespace {

// simdjson reads "-0" as the integer 0, which the library holds as a signed
// integer and a "0" as an unsigned one. A text where "-0" may end a number,
// in a string or not, is left to the library; one followed by a digit is
// either in a string or refused by both.
bool may_hold_integer_minus_zero(std::string_view text) {
  for (std::size_t at = text.find("-0"); at != std::string_view::npos;
       at = text.find("-0", at + 2)) {
    const std::size_t next = at + 2;
    if (next == text.size()) return true;
    const char c = text[next];
    if ((c < '0' || c > '9') && c != '.' && c != 'e' && c != 'E') return true;
  }
  return false;
}

class Walk {
 public:
  explicit Walk(JsonEvents& events) : events_(events) {}

  bool value(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
      case Type::OBJECT: {
        const simdjson::dom::object members = element.get_object().value_unsafe();
        if (!events_.start_object(members.size())) return false;
        for (const auto member : members) {
          std::string key(member.key);
          if (!events_.key(key) || !value(member.value)) return false;
        }
        return events_.end_object();
      }
      case Type::ARRAY: {
        const simdjson::dom::array items = element.get_array().value_unsafe();
        if (!events_.start_array(items.size())) return false;
        for (const auto item : items)
          if (!value(item)) return false;
        return events_.end_array();
      }
      case Type::STRING: {
        std::string text(element.get_string().value_unsafe());
        return events_.string(text);
      }
      case Type::INT64: {
        // The library keeps every integer without a sign as unsigned.
        const std::int64_t number = element.get_int64().value_unsafe();
        return number < 0 ? events_.number_integer(number)
                          : events_.number_unsigned(static_cast<std::uint64_t>(number));
      }
      case Type::UINT64:
        return events_.number_unsigned(element.get_uint64().value_unsafe());
      case Type::DOUBLE:
        return events_.number_float(element.get_double().value_unsafe(), no_text_);
      case Type::BOOL:
        return events_.boolean(element.get_bool().value_unsafe());
      case Type::NULL_VALUE:
        return events_.null();
    }
    return false;
  }

 private:
  JsonEvents& events_;
  const std::string no_text_;
};

}  // namespace

std::optional<bool> read_json_events_fast(std::string_view text, JsonEvents& events) {
  if (text.size() > kFastJsonReadMaxBytes || may_hold_integer_minus_zero(text)) return std::nullopt;
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS)
    return std::nullopt;
  return Walk(events).value(root);
}

}  // namespace kelvo
