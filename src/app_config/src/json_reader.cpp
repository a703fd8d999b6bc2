#include "json_reader.h"

#include <algorithm>

namespace kelvo::app_config::detail {

nlohmann::json parse_json(std::string_view text, std::string_view source) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw ConfigError(std::string(source) + ": not valid JSON");
  return parsed;
}

void JsonReader::fail(std::string_view what) const {
  throw ConfigError(where_ + ": " + std::string(what));
}

const JsonReader& JsonReader::object(std::initializer_list<std::string_view> known) const {
  if (!value_.is_object()) fail("expected an object");
  for (const auto& item : value_.items()) {
    if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
      fail("unknown member \"" + item.key() + "\"");
    }
  }
  return *this;
}

JsonReader JsonReader::member(std::string_view key) const {
  if (!has(key)) fail("missing member \"" + std::string(key) + "\"");
  return {value_.at(key), where_ + "." + std::string(key)};
}

std::size_t JsonReader::array_size() const {
  if (!value_.is_array()) fail("expected an array");
  return value_.size();
}

JsonReader JsonReader::element(std::size_t i) const {
  return {value_.at(i), where_ + "[" + std::to_string(i) + "]"};
}

std::string JsonReader::text() const {
  if (!value_.is_string()) fail("expected a string");
  return value_.get<std::string>();
}

std::vector<std::string> JsonReader::texts() const {
  std::vector<std::string> out;
  for (std::size_t i = 0, n = array_size(); i < n; ++i) out.push_back(element(i).text());
  return out;
}

std::optional<std::string> JsonReader::optional_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return member(key).text();
}

bool JsonReader::flag(std::string_view key, bool fallback) const {
  if (!has(key)) return fallback;
  const JsonReader v = member(key);
  if (!v.value().is_boolean()) v.fail("expected true or false");
  return v.value().get<bool>();
}

std::optional<double> JsonReader::optional_number(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  const JsonReader v = member(key);
  if (!v.value().is_number()) v.fail("expected a number");
  return v.value().get<double>();
}

}  // namespace kelvo::app_config::detail
