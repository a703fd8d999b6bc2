#pragma once
// The values the file commands exchange with the front end.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/base/json_fwd.h"

namespace kelvo::file_access {

// How the edges of a range read are cut: to whole UTF-8 characters, or to whole lines.
enum class ReadAlign { None, Line };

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
// keys are ignored, a value of the wrong type or range throws.
void from_json(const kelvo::Json& in, FileReadRangeOptions& out);
void from_json(const kelvo::Json& in, FileGlobEntriesOptions& out);
void to_json(kelvo::Json& out, const FileChunk& chunk);
void to_json(kelvo::Json& out, const FileGlobEntry& entry);

}  // namespace kelvo::file_access
