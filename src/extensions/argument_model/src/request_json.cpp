// The wire forms of the argument model: the request as the front end sends
// it, the resolution as it goes back.

#include <cmath>

#include "kelvo/argument_model/argument_model.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"

namespace kelvo::argument_model {

namespace {

std::vector<CommandArgument> read_args(JsonCursor& cursor, const fields::Options&) {
  auto args = extension_manifest::read_command_arguments(cursor.read_value());
  if (!args) cursor.fail(args.error().message);
  return std::move(*args);
}

}  // namespace

KELVO_FIELDS(ResolveArgumentModelRequest, args, persisted, values, edited, confirmed,
             require_any_of);
KELVO_FIELDS_UNKNOWN_KEYS(ResolveArgumentModelRequest, Skip);
KELVO_FIELDS_ARRAY_FORM(ResolveArgumentModelRequest);
KELVO_FIELD_DEFAULTED(ResolveArgumentModelRequest, persisted);
KELVO_FIELD_DEFAULTED(ResolveArgumentModelRequest, values);
KELVO_FIELD_DEFAULTED(ResolveArgumentModelRequest, edited);
KELVO_FIELD_DEFAULTED(ResolveArgumentModelRequest, confirmed);
KELVO_FIELD_READER(ResolveArgumentModelRequest, args, read_args);

namespace {

kelvo::Json payload_json(const ArgumentPayloadValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  const double number = std::get<double>(value);
  return std::isfinite(number) ? kelvo::Json(number) : kelvo::Json(nullptr);
}

}  // namespace

Expected<ResolveArgumentModelRequest, std::string> read_resolve_request(const kelvo::Json& json) {
  auto read = fields::read_parsed<ResolveArgumentModelRequest>(json);
  if (!read) return Unexpected(read.error().text());
  return std::move(*read);
}

// By hand: a payload value is a text or a number, the number null when not finite.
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
