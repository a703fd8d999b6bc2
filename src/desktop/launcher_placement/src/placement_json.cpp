// The stored and IPC form of a placement. Objects of the JSON library keep
// their keys sorted, so the written key order is a property of the text a
// caller renders, not of this value.

#include <stdexcept>
#include <string>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/launcher_placement/types.h"

namespace kelvo::launcher_placement {
namespace {

using json = kelvo::Json;

[[noreturn]] void refuse(const std::string& why) {
  throw std::invalid_argument("invalid launcher placement: " + why);
}

LauncherMonitorChoice read_monitor(const json& value) {
  const json* name = &value;
  // {"cursor": null} is the same choice spelt as a unit variant's map.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    static const json kKeys[] = {"cursor", "primary"};
    for (const auto& key : kKeys)
      if (value.contains(key.get_ref<const std::string&>())) name = &key;
  }
  if (*name == "cursor") return LauncherMonitorChoice::Cursor;
  if (*name == "primary") return LauncherMonitorChoice::Primary;
  refuse("unknown monitor");
}

double read_number(const json& anchor, const char* key) {
  auto it = anchor.find(key);
  if (it == anchor.end()) refuse(std::string("anchor without \"") + key + "\"");
  if (!it->is_number()) refuse(std::string("\"") + key + "\" is not a number");
  return it->get<double>();
}

LauncherAnchor read_anchor(const json& value) {
  if (!value.is_object()) refuse("anchor is not an object");
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) refuse("anchor without a kind");
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "topWeighted") return TopWeighted{read_number(value, "bias")};
  if (name == "centered") return Centered{};
  if (name == "freeTravel") return Free{read_number(value, "x"), read_number(value, "y")};
  if (name == "free") return LegacyFree{read_number(value, "x"), read_number(value, "y")};
  refuse("unknown anchor kind");
}

bool read_snap(const json& value) {
  if (!value.is_boolean()) refuse("\"snapEnabled\" is not a boolean");
  return value.get<bool>();
}

json write_anchor(const LauncherAnchor& anchor) {
  return std::visit(
      [](const auto& a) -> json {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, TopWeighted>)
          return {{"kind", "topWeighted"}, {"bias", a.bias}};
        if constexpr (std::is_same_v<A, Centered>) return {{"kind", "centered"}};
        if constexpr (std::is_same_v<A, Free>)
          return {{"kind", "freeTravel"}, {"x", a.x}, {"y", a.y}};
        if constexpr (std::is_same_v<A, LegacyFree>)
          return {{"kind", "free"}, {"x", a.x}, {"y", a.y}};
      },
      anchor);
}

// The reading rules; throws std::invalid_argument naming what they refuse.
LauncherPlacement read_or_throw(const json& in) {
  LauncherPlacement read;
  if (in.is_object()) {
    auto monitor = in.find("monitor");
    auto anchor = in.find("anchor");
    if (monitor == in.end() || anchor == in.end())
      refuse("\"monitor\" and \"anchor\" are required");
    read.monitor = read_monitor(*monitor);
    read.anchor = read_anchor(*anchor);
    if (auto snap = in.find("snapEnabled"); snap != in.end()) read.snap_enabled = read_snap(*snap);
  } else if (in.is_array()) {
    // The positional form: monitor, anchor and optionally snapping.
    if (in.size() != 2 && in.size() != 3) refuse("an array of two or three fields");
    read.monitor = read_monitor(in[0]);
    read.anchor = read_anchor(in[1]);
    if (in.size() == 3) read.snap_enabled = read_snap(in[2]);
  } else {
    refuse("not an object");
  }
  return read;
}

}  // namespace

inline constexpr std::string_view kMonitorNames[] = {"cursor", "primary"};
KELVO_ENUM_NAMES(LauncherMonitorChoice, kMonitorNames);

// Kept by hand: the anchor is a tagged union whose "kind" names its alternative.
void to_json(json& out, const LauncherAnchor& anchor) { out = write_anchor(anchor); }

KELVO_FIELDS(LauncherPlacement, monitor, anchor, snap_enabled);
KELVO_FIELDS_TO_JSON(LauncherPlacement);

Expected<LauncherPlacement, std::string> read_placement(const json& in) {
  try {
    return read_or_throw(in);
  } catch (const std::invalid_argument& refused) {
    return Unexpected(std::string(refused.what()));
  }
}

LauncherPlacement parse_placement(const json* stored) {
  if (stored == nullptr) return {};
  auto read = read_placement(*stored);
  return read ? normalized(*read) : LauncherPlacement{};
}

}  // namespace kelvo::launcher_placement
