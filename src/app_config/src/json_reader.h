#pragma once
// Strict reading of the built-in JSON data: every member is checked for its type and unknown
// members are refused. Errors are thrown as ConfigError naming where they were found; the
// context assembly turns them into its error value.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app_config::detail {

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class JsonReader {
 public:
  JsonReader(const nlohmann::json& value, std::string where)
      : value_(value), where_(std::move(where)) {}

  const nlohmann::json& value() const { return value_; }
  const std::string& where() const { return where_; }
  bool has(std::string_view key) const { return value_.is_object() && value_.contains(key); }

  [[noreturn]] void fail(std::string_view what) const;
  // Checks this is an object whose members are all in `known`.
  const JsonReader& object(std::initializer_list<std::string_view> known) const;
  JsonReader member(std::string_view key) const;  // required
  std::size_t array_size() const;
  JsonReader element(std::size_t i) const;

  std::string text() const;
  std::vector<std::string> texts() const;
  std::string text(std::string_view key) const { return member(key).text(); }
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key, bool fallback) const;
  std::optional<double> optional_number(std::string_view key) const;

 private:
  const nlohmann::json& value_;
  std::string where_;
};

nlohmann::json parse_json(std::string_view text, std::string_view source);

}  // namespace kelvo::app_config::detail
