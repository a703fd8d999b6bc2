#pragma once
// The values the file commands exchange with the front end.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::file_access {

// How the edges of a range read are cut: to whole UTF-8 characters, or to whole lines.
enum class ReadAlign { None, Line };
// "none" or "line", or the object whose one key is either, with null: a form
// no enumeration's names state.
Expected<ReadAlign, std::string> read_align(const kelvo::Json& value);
KELVO_VALUE_READER(ReadAlign, read_align);

struct FileReadRangeOptions {
  std::optional<std::uint32_t> max_bytes = std::nullopt;
  std::optional<std::uint64_t> offset = std::nullopt;
  std::optional<bool> from_end = std::nullopt;
  std::optional<ReadAlign> align = std::nullopt;
};

struct FileChunk {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  bool eof = false;
};

enum class GlobSort { Path, ModifiedDesc };
inline constexpr std::array<std::string_view, 2> kGlobSortNames = {"path", "modified-desc"};
KELVO_ENUM_NAMES(GlobSort, kGlobSortNames);

struct FileGlobEntriesOptions {
  std::optional<std::uint32_t> max_results = std::nullopt;
  std::optional<GlobSort> sort = std::nullopt;
  std::optional<std::int64_t> modified_after_ms = std::nullopt;
  std::optional<std::int64_t> modified_before_ms = std::nullopt;
};

struct FileGlobEntry {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};

// Object or positional-array forms; null members count as absent, unknown
// keys are ignored.
KELVO_FIELDS(FileReadRangeOptions, max_bytes, offset, from_end, align);
KELVO_FIELDS_ARRAY_FORM(FileReadRangeOptions);
KELVO_FIELDS(FileGlobEntriesOptions, max_results, sort, modified_after_ms, modified_before_ms);
KELVO_FIELDS_ARRAY_FORM(FileGlobEntriesOptions);
void to_json(kelvo::Json& out, const FileChunk& chunk);
void to_json(kelvo::Json& out, const FileGlobEntry& entry);

}  // namespace kelvo::file_access
