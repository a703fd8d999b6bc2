#include "kelvo/file_access/types.h"

#include <limits>
#include <stdexcept>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

namespace kelvo::file_access {

namespace {

// Member `index` of the object or array form; null when absent.
const kelvo::Json* member(const kelvo::Json& in, const char* key, std::size_t index) {
  if (in.is_object()) {
    auto it = in.find(key);
    return it == in.end() || it->is_null() ? nullptr : &*it;
  }
  if (in.is_array()) return index < in.size() && !in[index].is_null() ? &in[index] : nullptr;
  throw std::invalid_argument("expected an object or an array");
}

template <class T>
std::optional<T> integer(const kelvo::Json& in, const char* key, std::size_t index) {
  const auto* value = member(in, key, index);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
  } else if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    const bool fits = n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                      (n < 0 || static_cast<std::uint64_t>(n) <=
                                    static_cast<std::uint64_t>(std::numeric_limits<T>::max()));
    if (fits) return static_cast<T>(n);
  }
  throw std::invalid_argument(std::string("invalid value for ") + key);
}

// A string, or the single-key object form {"name": null}.
std::string enum_name(const kelvo::Json& value, const char* key) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return value.begin().key();
  throw std::invalid_argument(std::string("invalid value for ") + key);
}

}  // namespace

void from_json(const kelvo::Json& in, FileReadRangeOptions& out) {
  out = {};
  out.max_bytes = integer<std::uint32_t>(in, "maxBytes", 0);
  out.offset = integer<std::uint64_t>(in, "offset", 1);
  if (const auto* from_end = member(in, "fromEnd", 2)) {
    if (!from_end->is_boolean()) throw std::invalid_argument("invalid value for fromEnd");
    out.from_end = from_end->get<bool>();
  }
  if (const auto* align = member(in, "align", 3)) {
    const auto name = enum_name(*align, "align");
    if (name == "none")
      out.align = ReadAlign::None;
    else if (name == "line")
      out.align = ReadAlign::Line;
    else
      throw std::invalid_argument("unknown variant `" + name + "`, expected `none` or `line`");
  }
}

void from_json(const kelvo::Json& in, FileGlobEntriesOptions& out) {
  out = {};
  out.max_results = integer<std::uint32_t>(in, "maxResults", 0);
  if (const auto* sort = member(in, "sort", 1)) {
    if (!sort->is_string()) throw std::invalid_argument("invalid value for sort");
    const auto name = sort->get<std::string>();
    if (name == "path")
      out.sort = GlobSort::Path;
    else if (name == "modified-desc")
      out.sort = GlobSort::ModifiedDesc;
    else
      throw std::invalid_argument("unknown variant `" + name +
                                  "`, expected `path` or `modified-desc`");
  }
  out.modified_after_ms = integer<std::int64_t>(in, "modifiedAfterMs", 2);
  out.modified_before_ms = integer<std::int64_t>(in, "modifiedBeforeMs", 3);
}

KELVO_FIELDS(FileChunk, text, start, end, size, mtime_ms, eof);
KELVO_FIELDS_TO_JSON(FileChunk);

KELVO_FIELDS(FileGlobEntry, path, size, mtime_ms);
KELVO_FIELDS_TO_JSON(FileGlobEntry);

}  // namespace kelvo::file_access
