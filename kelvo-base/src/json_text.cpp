/*
 * Turns JSON values into text in several forms: compact or indented, in stored or sorted order.
 * The lossy forms use the library's own writer, while the others build on append_json(). Only the
 * sorted indented form limits nesting and can return an error.
 */
#include "kelvo/base/json_text.h"

#include <algorithm>
#include <vector>

#include "kelvo/base/json.h"
#include "kelvo/base/json_append.h"

namespace kelvo {

// Invalid UTF-8 is written as the replacement character, where the library would otherwise throw.
// A negative indent gives a single line.
std::string dump_lossy(const kelvo::Json& value, int indent) {
  return value.dump(indent, ' ', false, kelvo::Json::error_handler_t::replace);
}

std::string dump_sorted_lossy(const kelvo::Json& value) {
  // The library's default object type is a sorted map.
  return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Returns false when the nesting is too deep, leaving out partly written, so the caller must
// discard it. Keys are sorted on the way out and value is not changed.
bool append_indented(std::string& out, const kelvo::Json& value, int depth, int max_depth) {
  using Type = kelvo::Json::value_t;
  if (value.type() == Type::object) {
    if (value.empty()) {
      out += "{}";
      return true;
    }
    // Empty containers returned above do not count: with max_depth 1, [1] and [[]] pass but [[1]]
    // fails.
    if (depth >= max_depth) return false;
    // Members with their values: looking a name up again would be linear in the object.
    std::vector<std::pair<const std::string*, const kelvo::Json*>> members;
    members.reserve(value.size());
    for (const auto& [key, member] : value.items()) members.emplace_back(&key, &member);
    // std::string compares as unsigned bytes: UTF-8 byte order is code point order.
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    out += '{';
    bool first = true;
    for (const auto& [name, member] : members) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      append_json_string(out, *name);
      out += ": ";
      if (!append_indented(out, *member, depth + 1, max_depth)) return false;
    }
    newline(out, depth);
    out += '}';
    return true;
  }
  if (value.type() == Type::array) {
    if (value.empty()) {
      out += "[]";
      return true;
    }
    if (depth >= max_depth) return false;
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      newline(out, depth + 1);
      if (!append_indented(out, element, depth + 1, max_depth)) return false;
    }
    newline(out, depth);
    out += ']';
    return true;
  }
  // Scalars need no layout and share the compact writer.
  append_json(out, value);
  return true;
}

}  // namespace

// The unfinished text is dropped on failure; the caller gets the message alone.
Expected<std::string, std::string> to_sorted_indented_json_text(const kelvo::Json& value,
                                                                int max_depth) {
  std::string out;
  if (!append_indented(out, value, 0, max_depth))
    return Unexpected("value is nested more than " + std::to_string(max_depth) + " levels deep");
  return out;
}

// Keeps members in their stored order.
std::string to_json_text(const kelvo::Json& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace kelvo
