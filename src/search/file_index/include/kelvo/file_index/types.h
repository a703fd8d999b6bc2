#pragma once
// The values the file index hands to the front end, and the file classes.
// Every outgoing type is written as a JSON object with its keys in field
// order; enumerations travel as kebab-case strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::exported_types {
class TypeCatalogue;
}

namespace kelvo::file_index {

// The byte value is what a row stores in `ext_class`.
enum class FileType : std::uint8_t {
  Document = 0,
  Image = 1,
  Code = 2,
  AudioVideo = 3,
  Archive = 4,
  Folder = 5,
  Other = 6,
};

inline constexpr std::uint8_t kNoTypeFilter = 0xFF;

std::string_view to_string(FileType type);
// `extension` without its dot; ASCII case is ignored. Never gives Folder.
FileType file_type_from_extension(std::string_view extension);
// Exactly the seven wire values; anything else is no class.
std::optional<FileType> parse_file_type_filter(std::string_view text);
// A class byte as stored in a row; values past Other read as Other.
FileType file_type_from_byte(std::uint8_t byte);

enum class HitSource { Local, Deep };
std::string_view to_string(HitSource source);

struct FileHit {
  std::string file_id;  // 16 lower-case hexadecimal digits
  std::string name;
  std::string path;
  FileType file_type = FileType::Other;
  bool is_dir = false;
  std::int64_t modified_at = 0;  // Unix seconds
  float score = 0.0f;
  bool pinned = false;
  HitSource source = HitSource::Local;
};

struct FileMetadata {
  std::uint64_t size = 0;  // bytes
};

struct WorkMeter {
  std::uint64_t bytes_scanned = 0;
  std::uint32_t candidates_collected = 0;
  std::uint32_t candidates_scored = 0;
  std::uint32_t fuzzy_checks = 0;
  bool narrowed = false;
};

struct FileSearchResponse {
  std::vector<FileHit> hits;
  bool truncated = false;
  bool scanned_all = false;
  std::uint64_t index_generation = 0;
  WorkMeter work{};
};

enum class IndexStateKind { Disabled, Building, Ready, Rescanning, CapReached };
std::string_view to_string(IndexStateKind state);

struct IndexStatus {
  IndexStateKind state = IndexStateKind::Building;
  std::uint64_t entry_count = 0;
  std::uint64_t last_scan_ms = 0;
  bool snapshot_loaded = false;
  bool cap_reached = false;
};

// The ordered forms keep the keys in field order, as IPC replies need.
void to_json(kelvo::Json& out, const FileHit& hit);
void to_json(kelvo::Json& out, const FileMetadata& metadata);
void to_json(kelvo::Json& out, const WorkMeter& work);
void to_json(kelvo::Json& out, const FileSearchResponse& response);
void to_json(kelvo::Json& out, const IndexStatus& status);

// The nine wire types, FileIndexConfig included, for the front end's bindings.
void register_exported_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::file_index
