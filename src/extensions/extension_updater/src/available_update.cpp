#include <set>
#include <vector>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "updater.h"

namespace kelvo::extension_updater {

KELVO_FIELDS_TO_JSON(AvailableUpdate);

Expected<std::vector<AvailableUpdate>, std::string> parse_check_updates_response(
    std::string_view body) {
  // The parser keeps the last of two equal keys; the callback sees each one first.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, kelvo::Json::parse_event_t event, kelvo::Json& parsed) {
    using Event = kelvo::Json::parse_event_t;
    if (event == Event::object_start) open_objects.emplace_back();
    if (event == Event::object_end) open_objects.pop_back();
    if (event == Event::key && !open_objects.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  auto document = kelvo::parse_json_or_discarded(body, watch);
  if (document.is_discarded()) return Unexpected(std::string("error decoding response body"));
  if (repeated) return Unexpected(std::string("error decoding response body: duplicate field"));
  if (!document.is_object() || !document.contains("updates") || !document["updates"].is_array())
    return Unexpected(std::string("error decoding response body: missing field `updates`"));
  // Unknown keys are skipped, as the store may add members; the array form is
  // taken too, as it is from the front end.
  const fields::Options options{.unknown_keys = fields::UnknownKeys::Skip, .struct_arrays = true};
  std::vector<AvailableUpdate> updates;
  for (const auto& element : document["updates"]) {
    auto update = fields::read_parsed<AvailableUpdate>(element, options);
    if (!update) return Unexpected("error decoding response body: " + update.error().text());
    updates.push_back(std::move(*update));
  }
  return updates;
}

}  // namespace kelvo::extension_updater
