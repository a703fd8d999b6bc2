#include <set>
#include <vector>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "updater.h"

namespace kelvo::extension_updater {

namespace {

constexpr const char* kKeys[] = {"extensionId",   "name",        "slug",    "currentVersion",
                                 "latestVersion", "downloadUrl", "checksum"};

std::string* fields(AvailableUpdate& update, std::size_t index) {
  std::string* all[] = {&update.extension_id,    &update.name,           &update.slug,
                        &update.current_version, &update.latest_version, &update.download_url,
                        &update.checksum};
  return all[index];
}

}  // namespace

void from_json(const kelvo::Json& in, AvailableUpdate& out) {
  if (in.is_array()) {
    if (in.size() != std::size(kKeys))
      throw std::invalid_argument("invalid length " + std::to_string(in.size()) +
                                  ", expected struct AvailableUpdate with 7 elements");
    for (std::size_t i = 0; i < std::size(kKeys); ++i) *fields(out, i) = in[i].get<std::string>();
    return;
  }
  if (!in.is_object()) throw std::invalid_argument("expected struct AvailableUpdate");
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    auto it = in.find(kKeys[i]);
    if (it == in.end())
      throw std::invalid_argument(std::string("missing field `") + kKeys[i] + "`");
    *fields(out, i) = it->get<std::string>();
  }
}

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
  try {
    return document["updates"].get<std::vector<AvailableUpdate>>();
  } catch (const std::exception& e) {
    return Unexpected("error decoding response body: " + std::string(e.what()));
  }
}

}  // namespace kelvo::extension_updater
