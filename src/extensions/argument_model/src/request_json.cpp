// The wire forms of the argument model: the request as the front end sends
// it, the resolution as it goes back.

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "kelvo/argument_model/argument_model.h"
#include "kelvo/base/json.h"

namespace kelvo::argument_model {

namespace {

constexpr std::string_view kKeys[] = {"args",   "persisted", "values",
                                      "edited", "confirmed", "requireAnyOf"};

[[noreturn]] void refuse(std::string_view key, std::string_view why) {
  throw std::invalid_argument(std::string(key) + ": " + std::string(why));
}

NamedValues read_named_values(std::string_view key, const kelvo::Json& value) {
  if (!value.is_object()) refuse(key, "expected an object of strings");
  NamedValues out;
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) refuse(key, "the value of \"" + name + "\" is not a string");
    out.emplace(name, text.get<std::string>());
  }
  return out;
}

std::vector<std::string> read_names(std::string_view key, const kelvo::Json& value) {
  if (!value.is_array()) refuse(key, "expected an array of strings");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& name : value) {
    if (!name.is_string()) refuse(key, "expected an array of strings");
    out.push_back(name.get<std::string>());
  }
  return out;
}

// One member by its position in kKeys.
void read_member(std::size_t index, const kelvo::Json& value,
                 ResolveArgumentModelRequest& request) {
  const std::string_view key = kKeys[index];
  switch (index) {
    case 0: {
      auto args = extension_manifest::read_command_arguments(value);
      if (!args) refuse(key, args.error().message);
      request.args = std::move(*args);
      break;
    }
    case 1:
      request.persisted = read_named_values(key, value);
      break;
    case 2:
      request.values = read_named_values(key, value);
      break;
    case 3:
      request.edited = read_names(key, value);
      break;
    case 4:
      request.confirmed = read_names(key, value);
      break;
    default:
      if (!value.is_null()) request.require_any_of = read_names(key, value);
      break;
  }
}

// Throws std::invalid_argument naming the fault.
ResolveArgumentModelRequest read_or_throw(const kelvo::Json& json) {
  ResolveArgumentModelRequest request;
  if (json.is_array()) {
    if (json.empty()) refuse("request", "an array request needs at least \"args\"");
    if (json.size() > std::size(kKeys)) refuse("request", "more than six members");
    for (std::size_t i = 0; i < json.size(); ++i) read_member(i, json[i], request);
    return request;
  }
  if (!json.is_object()) refuse("request", "expected an object");
  if (!json.contains("args")) refuse("request", "missing field `args`");
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    auto found = json.find(kKeys[i]);
    if (found != json.end()) read_member(i, *found, request);
  }
  return request;
}

kelvo::Json payload_json(const ArgumentPayloadValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  const double number = std::get<double>(value);
  return std::isfinite(number) ? kelvo::Json(number) : kelvo::Json(nullptr);
}

}  // namespace

Expected<ResolveArgumentModelRequest, std::string> read_resolve_request(const kelvo::Json& json) {
  try {
    return read_or_throw(json);
  } catch (const std::invalid_argument& refused) {
    return Unexpected(std::string(refused.what()));
  }
}

void to_json(kelvo::Json& json, const ArgumentModelResolution& resolution) {
  kelvo::Json payload = kelvo::Json::object();
  for (const auto& [name, value] : resolution.payload) payload[name] = payload_json(value);
  json = {
      {"seeds", resolution.seeds},
      {"seededFromUser", resolution.seeded_from_user},
      {"lastUsedFields", resolution.last_used_fields},
      {"userSupplied", resolution.user_supplied},
      {"acknowledged", resolution.acknowledged},
      {"unfilledRequiredVisible", resolution.unfilled_required_visible},
      {"unfilledRequired", resolution.unfilled_required},
      {"unfilledRequiredAcknowledged", resolution.unfilled_required_acknowledged},
      {"requireAnyOfUnsatisfied", resolution.require_any_of_unsatisfied},
      {"payload", std::move(payload)},
  };
}

}  // namespace kelvo::argument_model
