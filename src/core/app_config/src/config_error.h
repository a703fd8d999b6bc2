#pragma once
// A fault in the built-in configuration, naming where it was found, as in
// "app_config.json.windows[1]: unknown member \"widht\"", and the reading of
// its documents in those words (kelvo/base/strict_wording.h).

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kelvo/base/json.h"
#include "kelvo/base/strict_wording.h"

namespace kelvo::app_config::detail {

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "<where>.<key>" and "<where>[i]": where a member or an element sits.
inline std::string member_path(std::string_view where, std::string_view key) {
  return std::string(where) + "." + std::string(key);
}
inline std::string element_path(std::string_view where, std::size_t i) {
  return std::string(where) + "[" + std::to_string(i) + "]";
}

// Refuses the value at `where` ("app_config.json.build") for `why`.
[[noreturn]] inline void fail_at(std::string_view where, std::string_view why) {
  throw ConfigError(std::string(where) + ": " + std::string(why));
}

// The document `text`, named `where`, read into the described type T.
template <class T>
T read_config(std::string_view text, std::string_view where) {
  auto read = fields::read_strictly<T>(text, where, fields::Wording::Configuration);
  if (!read) throw ConfigError(std::move(read).error());
  return std::move(*read);
}

// The same for a member already read whole, whose form depends on its shape.
template <class T>
T read_config_value(const kelvo::Json& value, std::string_view where) {
  auto read = fields::read_parsed_strictly<T>(value, where, fields::Wording::Configuration);
  if (!read) throw ConfigError(std::move(read).error());
  return std::move(*read);
}

}  // namespace kelvo::app_config::detail
