// The wire form of the search rows and replies.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <variant>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_append.h"
#include "kelvo/search/result.h"

namespace kelvo::search {

namespace {

using Json = kelvo::Json;

// The JSON library stores and writes doubles. A whole score goes in as an
// integer, so -1 is written "-1"; any other as the double nearest the float's
// shortest decimal form, which reads back (as a double or as a float) exactly
// as that form does; the wire writer (kelvo/base/json_text.h) then prints it
// as exactly that shortest text.
bool is_whole_score(float score) {
  // Below this bound the cast to std::int64_t is in range and a double holds the integer exactly.
  // Larger floats are whole too, but take the shortest-decimal path. NaN and infinity fail the
  // test, and -0.0 passes it and so is written as 0.
  constexpr float kExactIntegers = 9007199254740992.0f;  // 2^53
  return std::trunc(score) == score && std::fabs(score) < kExactIntegers;
}

// A plain cast would expose the float's rounding: 0.1f widens to 0.10000000149011612, while going
// through the text "0.1" gives the double 0.1. The buffer holds the shortest form of any float, so
// the conversion result isn't checked.
double shortest_double(float score) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, score);
  double shortest = 0.0;
  std::from_chars(buffer, written.ptr, shortest);
  return shortest;
}

// JSON has no NaN or infinity, so those become null. append_score makes the same three-way choice
// in the same order, and the two must agree.
template <class J>
J score_value(float score) {
  if (!std::isfinite(score)) return J(nullptr);
  if (is_whole_score(score)) return J(static_cast<std::int64_t>(score));
  return J(shortest_double(score));
}

// An absent value leaves the member out altogether rather than writing null.
template <class J>
void put_optional(J& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// append_row writes the same members by hand, so a member added, renamed or made optional here
// needs the same change there.
template <class J>
void write_row(J& out, const SearchResult& row) {
  out = J::object();
  out["objectId"] = row.object_id;
  out["name"] = row.name;
  out["type"] = row.result_type;
  out["score"] = score_value<J>(row.score);
  put_optional(out, "path", row.path);
  if (row.icon) {
    // The icon is built as a Json and then converted to J, which may be another JSON type.
    Json icon;
    to_json(icon, *row.icon);
    out["icon"] = J(icon);
  }
  put_optional(out, "extensionId", row.extension_id);
  put_optional(out, "description", row.description);
  put_optional(out, "typeLabel", row.type_label);
  out["hasArguments"] = row.has_arguments;
  out["favorite"] = row.favorite;
  put_optional(out, "style", row.style);
  put_optional(out, "alias", row.alias);
  out["tier"] = row.tier;
  out["isRunning"] = row.is_running;
}

// The same replies written straight to text, member for member as the tree
// above holds them; the result test compares the two.
void append_key(std::string& out, std::string_view key_and_colon) { out += key_and_colon; }

// `key` is pasted in as raw JSON and must bring its own quotes, colon and leading comma or brace,
// as in `,"name":`. Only `text` is written as a JSON string.
void append_text_member(std::string& out, std::string_view key, std::string_view text) {
  append_key(out, key);
  append_json_string(out, text);
}

// Since the comma is part of the key, an absent value leaves no stray separator behind.
void append_optional_member(std::string& out, std::string_view key,
                            const std::optional<std::string>& text) {
  if (text) append_text_member(out, key, *text);
}

// The double nearest a float's shortest decimal form has that form as its
// own shortest, which the wire writer prints; so the float's is written at
// once. Not whole, it holds a point or an exponent, as the writer's does.
void append_score(std::string& out, float score) {
  // For example 3.0f gives 3, 0.1f gives 0.1 and an infinity gives null.
  if (!std::isfinite(score)) {
    out += "null";
  } else if (is_whole_score(score)) {
    append_json_integer(out, static_cast<std::int64_t>(score));
  } else {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, score);
    out.append(buffer, written.ptr);
  }
}

// Each branch opens the object with its kind, and the single brace after the visit closes it.
void append_icon(std::string& out, const ResolvedIcon& icon) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ResolvedIcon::Glyph>) {
          out += R"({"kind":"glyph")";
          append_text_member(out, R"(,"name":)", v.name);
          if (v.color) append_text_member(out, R"(,"color":)", icons::wire_name(*v.color));
        } else if constexpr (std::is_same_v<V, ResolvedIcon::Emoji>) {
          out += R"({"kind":"emoji")";
          append_text_member(out, R"(,"value":)", v.value);
        } else if constexpr (std::is_same_v<V, ResolvedIcon::Image>) {
          out += R"({"kind":"image")";
          append_text_member(out, R"(,"src":)", v.src);
          append_optional_member(out, R"(,"dark":)", v.dark);
          if (v.tint) {
            append_key(out, R"(,"tint":)");
            append_json_bool(out, *v.tint);
          }
        } else {
          // Takes whatever alternative is left, here one with a `url`. A new kind of icon needs
          // its own branch above, or it would be written as remote or fail to compile.
          out += R"({"kind":"remote")";
          append_text_member(out, R"(,"url":)", v.url);
        }
      },
      icon.value);
  out += '}';
}

// objectId opens the object and is always written, which is why every later key can begin with a
// comma, whichever optional members are missing.
void append_row(std::string& out, const SearchResult& row) {
  append_text_member(out, R"({"objectId":)", row.object_id);
  append_text_member(out, R"(,"name":)", row.name);
  append_text_member(out, R"(,"type":)", row.result_type);
  append_key(out, R"(,"score":)");
  append_score(out, row.score);
  append_optional_member(out, R"(,"path":)", row.path);
  if (row.icon) {
    append_key(out, R"(,"icon":)");
    append_icon(out, *row.icon);
  }
  append_optional_member(out, R"(,"extensionId":)", row.extension_id);
  append_optional_member(out, R"(,"description":)", row.description);
  append_optional_member(out, R"(,"typeLabel":)", row.type_label);
  append_key(out, R"(,"hasArguments":)");
  append_json_bool(out, row.has_arguments);
  append_key(out, R"(,"favorite":)");
  append_json_bool(out, row.favorite);
  append_optional_member(out, R"(,"style":)", row.style);
  append_optional_member(out, R"(,"alias":)", row.alias);
  append_key(out, R"(,"tier":)");
  append_json_unsigned(out, row.tier);
  append_key(out, R"(,"isRunning":)");
  append_json_bool(out, row.is_running);
  out += '}';
}

// Field order of the positional form.
constexpr std::string_view kExternalKeys[] = {"objectId", "name",    "description", "type",
                                              "score",    "icon",    "extensionId", "category",
                                              "style",    "priority"};
// Covers objectId to score. An array must therefore fill the description's place, with null if
// there is none, while an object may simply omit it.
constexpr std::size_t kRequiredPositional = 5;

Expected<std::string, std::string> text(const Json& v, const char* key) {
  if (!v.is_string())
    return Unexpected("invalid type for `" + std::string(key) + "`: expected a string");
  return v.get<std::string>();
}

// A missing field and a JSON null both give an empty optional; an empty string is kept as a value.
Expected<std::optional<std::string>, std::string> optional_text(const Json* v, const char* key) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto t = text(*v, key);
  if (!t) return Unexpected(std::move(t).error());
  return std::optional<std::string>(std::move(*t));
}

// Unsigned numbers are tested first, so that those above the std::int64_t range are read whole.
// The conversion rounds to the nearest float, so 16777217 becomes 16777216. A number inside a
// string is refused.
Expected<float, std::string> score(const Json& v) {
  // Beyond the float range the conversion gives an infinity (IEEE rounding).
  if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
  if (v.is_number_float()) return static_cast<float>(v.get<double>());
  return Unexpected(std::string("invalid type for `score`: expected a number"));
}

}  // namespace

std::string_view to_string(ResultPriority priority) {
  switch (priority) {
    case ResultPriority::Top:
      return "top";
  }
  // Reached only by a value outside the enumeration.
  return "top";
}

// Unlike append_score it has no case for whole numbers: 1000000 gives "1e+06" here but 1000000
// there.
std::string format_score(float score) {
  if (!std::isfinite(score)) return "null";
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, score);
  return std::string(buffer, written.ptr);
}

// By hand: a whole score is written as an integer, any other as its shortest decimal form.
void to_json(Json& out, const SearchResult& row) { write_row(out, row); }
KELVO_FIELDS_TO_JSON(MergedSearchResponse);
KELVO_FIELDS_TO_JSON(AliasMatch);
KELVO_FIELDS_TO_JSON(ScopeHint);

// Appends to whatever `out` already holds. The results array is written even when empty, while
// aliasMatch and scopeHint appear only when set.
void append_json_text(std::string& out, const MergedSearchResponse& response) {
  out += R"({"results":[)";
  bool first = true;
  for (const SearchResult& row : response.results) {
    if (!first) out += ',';
    first = false;
    append_row(out, row);
  }
  out += ']';
  if (const auto& match = response.alias_match) {
    // This key also opens the nested object, which the brace at the end of the block closes.
    append_text_member(out, R"(,"aliasMatch":{"objectId":)", match->object_id);
    append_text_member(out, R"(,"itemType":)", match->item_type);
    append_key(out, R"(,"autoExecute":)");
    append_json_bool(out, match->auto_execute);
    out += '}';
  }
  if (const auto& hint = response.scope_hint) {
    append_text_member(out, R"(,"scopeHint":{"extensionId":)", hint->extension_id);
    append_text_member(out, R"(,"extensionName":)", hint->extension_name);
    out += '}';
  }
  out += '}';
}

// Both forms fill one table of pointers indexed like kExternalKeys, so the reading below doesn't
// care which form came in. The numeric indexes used from here on depend on the order of that list.
// Fields are checked in that order and the first bad one is reported.
Expected<ExternalSearchResult, std::string> external_result_from_json(const Json& value) {
  const Json* fields[std::size(kExternalKeys)] = {};
  if (value.is_object()) {
    // One pass over the members, which a keystroke's rows bring by the dozen.
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      const auto known = std::find(std::begin(kExternalKeys), std::end(kExternalKeys), key);
      // Keys outside the list are skipped without an error.
      if (known != std::end(kExternalKeys)) fields[known - std::begin(kExternalKeys)] = &member;
    }
    // These are objectId, name, type and score; index 2, the description, may be missing from an
    // object.
    for (const std::size_t required : {0, 1, 3, 4}) {
      if (fields[required] == nullptr) {
        return Unexpected("missing field `" + std::string(kExternalKeys[required]) + "`");
      }
    }
  } else if (value.is_array()) {
    if (value.size() < kRequiredPositional || value.size() > std::size(kExternalKeys)) {
      return Unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected an array of 5 to 10 elements");
    }
    // Places past the array's end stay null, which the optional fields read as absent.
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return Unexpected(std::string("a result must be an object or an array"));
  }

  ExternalSearchResult out;
  // Both forms have made sure by now that the required pointers are set, so they are dereferenced
  // without a test.
  auto object_id = text(*fields[0], "objectId");
  if (!object_id) return Unexpected(std::move(object_id).error());
  auto name = text(*fields[1], "name");
  if (!name) return Unexpected(std::move(name).error());
  auto description = optional_text(fields[2], "description");
  if (!description) return Unexpected(std::move(description).error());
  auto type = text(*fields[3], "type");
  if (!type) return Unexpected(std::move(type).error());
  auto row_score = score(*fields[4]);
  if (!row_score) return Unexpected(std::move(row_score).error());
  auto icon = optional_text(fields[5], "icon");
  if (!icon) return Unexpected(std::move(icon).error());
  auto extension_id = optional_text(fields[6], "extensionId");
  if (!extension_id) return Unexpected(std::move(extension_id).error());
  auto category = optional_text(fields[7], "category");
  if (!category) return Unexpected(std::move(category).error());
  auto style = optional_text(fields[8], "style");
  if (!style) return Unexpected(std::move(style).error());
  // Absent or null leaves the priority as ExternalSearchResult initialises it. Anything but the
  // string "top" is refused, other JSON types included.
  if (fields[9] != nullptr && !fields[9]->is_null()) {
    if (*fields[9] != "top") {
      return Unexpected(std::string("unknown variant for `priority`, expected `top`"));
    }
    out.priority = ResultPriority::Top;
  }
  out.object_id = std::move(*object_id);
  out.name = std::move(*name);
  out.description = std::move(*description);
  out.result_type = std::move(*type);
  out.score = *row_score;
  out.icon = std::move(*icon);
  out.extension_id = std::move(*extension_id);
  out.category = std::move(*category);
  out.style = std::move(*style);
  return out;
}

}  // namespace kelvo::search
