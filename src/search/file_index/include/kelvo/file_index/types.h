#pragma once
// The values the file index hands to the front end, and the file classes.
// Every outgoing type is written as a JSON object with its keys in field
// order; enumerations travel as kebab-case strings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/described.h"
#include "kelvo/base/exported_rules.h"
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

inline constexpr std::array<std::string_view, 7> kFileTypeNames = {
    "document", "image", "code", "audio-video", "archive", "folder", "other"};
KELVO_ENUM_NAMES(FileType, kFileTypeNames);
KELVO_EXPORTED_NAME(FileType, "FileType");

inline constexpr std::uint8_t kNoTypeFilter = 0xFF;

std::string_view to_string(FileType type);
// `extension` without its dot; ASCII case is ignored. Never gives Folder.
FileType file_type_from_extension(std::string_view extension);
// Exactly the seven wire values; anything else is no class.
std::optional<FileType> parse_file_type_filter(std::string_view text);
// A class byte as stored in a row; values past Other read as Other.
FileType file_type_from_byte(std::uint8_t byte);

enum class HitSource { Local, Deep };
inline constexpr std::array<std::string_view, 2> kHitSourceNames = {"local", "deep"};
KELVO_ENUM_NAMES(HitSource, kHitSourceNames);
KELVO_EXPORTED_NAME(HitSource, "HitSource");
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
KELVO_FIELDS(FileHit, file_id, name, path, file_type, is_dir, modified_at, score, pinned, source);
KELVO_FIELD_KEY(FileHit, file_type, "type");
KELVO_FIELD_DOC(FileHit, file_id, "Stable file id, 16 lower-case hex digits.");
KELVO_FIELD_DOC(FileHit, modified_at, "Unix seconds.");
KELVO_FIELD_DOC(FileHit, score, "Higher is better.");

struct FileMetadata {
  std::uint64_t size = 0;  // bytes
};
KELVO_FIELDS(FileMetadata, size);
KELVO_FIELD_DOC(FileMetadata, size, "Size in bytes.");

struct WorkMeter {
  std::uint64_t bytes_scanned = 0;
  std::uint32_t candidates_collected = 0;
  std::uint32_t candidates_scored = 0;
  std::uint32_t fuzzy_checks = 0;
  bool narrowed = false;
};
KELVO_FIELDS(WorkMeter, bytes_scanned, candidates_collected, candidates_scored, fuzzy_checks,
             narrowed);
KELVO_FIELD_DOC(WorkMeter, narrowed, "Answered by narrowing the previous query's candidates.");

struct FileSearchResponse {
  std::vector<FileHit> hits;
  bool truncated = false;
  bool scanned_all = false;
  std::uint64_t index_generation = 0;
  WorkMeter work{};
};
KELVO_FIELDS(FileSearchResponse, hits, truncated, scanned_all, index_generation, work);
KELVO_FIELD_DOC(FileSearchResponse, hits, "Best first.");
KELVO_FIELD_DOC(FileSearchResponse, truncated, "Candidate collection hit the cap.");
KELVO_FIELD_DOC(FileSearchResponse, scanned_all, "The whole index was scanned.");

enum class IndexStateKind { Disabled, Building, Ready, Rescanning, CapReached };
inline constexpr std::array<std::string_view, 5> kIndexStateKindNames = {
    "disabled", "building", "ready", "rescanning", "cap-reached"};
KELVO_ENUM_NAMES(IndexStateKind, kIndexStateKindNames);
KELVO_EXPORTED_NAME(IndexStateKind, "IndexStateKind");
std::string_view to_string(IndexStateKind state);

struct IndexStatus {
  IndexStateKind state = IndexStateKind::Building;
  std::uint64_t entry_count = 0;
  std::uint64_t last_scan_ms = 0;
  bool snapshot_loaded = false;
  bool cap_reached = false;
};
KELVO_FIELDS(IndexStatus, state, entry_count, last_scan_ms, snapshot_loaded, cap_reached);
KELVO_FIELD_DOC(IndexStatus, last_scan_ms, "Duration of the last full scan; 0 before it.");

// The ordered forms keep the keys in field order, as IPC replies need.
void to_json(kelvo::Json& out, const FileHit& hit);
void to_json(kelvo::Json& out, const FileMetadata& metadata);
void to_json(kelvo::Json& out, const WorkMeter& work);
void to_json(kelvo::Json& out, const FileSearchResponse& response);
void to_json(kelvo::Json& out, const IndexStatus& status);

// The nine wire types, FileIndexConfig included, for the front end's bindings.
void register_exported_types(exported_types::TypeCatalogue& catalogue);

}  // namespace kelvo::file_index
