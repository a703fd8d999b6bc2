#include "kelvo/file_index/types.h"

#include <array>

#include "kelvo/base/ascii.h"
#include "kelvo/base/json.h"

namespace kelvo::file_index {
namespace {

struct ExtensionClass {
  std::string_view extension;
  FileType type;
};

constexpr std::array kExtensionClasses = {
    ExtensionClass{"md", FileType::Document},     ExtensionClass{"pdf", FileType::Document},
    ExtensionClass{"doc", FileType::Document},    ExtensionClass{"docx", FileType::Document},
    ExtensionClass{"xls", FileType::Document},    ExtensionClass{"xlsx", FileType::Document},
    ExtensionClass{"ppt", FileType::Document},    ExtensionClass{"pptx", FileType::Document},
    ExtensionClass{"txt", FileType::Document},    ExtensionClass{"rtf", FileType::Document},
    ExtensionClass{"odt", FileType::Document},    ExtensionClass{"csv", FileType::Document},
    ExtensionClass{"png", FileType::Image},       ExtensionClass{"jpg", FileType::Image},
    ExtensionClass{"jpeg", FileType::Image},      ExtensionClass{"gif", FileType::Image},
    ExtensionClass{"bmp", FileType::Image},       ExtensionClass{"svg", FileType::Image},
    ExtensionClass{"heic", FileType::Image},      ExtensionClass{"webp", FileType::Image},
    ExtensionClass{"tiff", FileType::Image},      ExtensionClass{"c", FileType::Code},
    ExtensionClass{"h", FileType::Code},          ExtensionClass{"rs", FileType::Code},
    ExtensionClass{"ts", FileType::Code},         ExtensionClass{"js", FileType::Code},
    ExtensionClass{"py", FileType::Code},         ExtensionClass{"go", FileType::Code},
    ExtensionClass{"kt", FileType::Code},         ExtensionClass{"rb", FileType::Code},
    ExtensionClass{"sh", FileType::Code},         ExtensionClass{"tsx", FileType::Code},
    ExtensionClass{"jsx", FileType::Code},        ExtensionClass{"cpp", FileType::Code},
    ExtensionClass{"hpp", FileType::Code},        ExtensionClass{"php", FileType::Code},
    ExtensionClass{"yml", FileType::Code},        ExtensionClass{"css", FileType::Code},
    ExtensionClass{"zsh", FileType::Code},        ExtensionClass{"java", FileType::Code},
    ExtensionClass{"json", FileType::Code},       ExtensionClass{"yaml", FileType::Code},
    ExtensionClass{"toml", FileType::Code},       ExtensionClass{"html", FileType::Code},
    ExtensionClass{"scss", FileType::Code},       ExtensionClass{"swift", FileType::Code},
    ExtensionClass{"mp3", FileType::AudioVideo},  ExtensionClass{"wav", FileType::AudioVideo},
    ExtensionClass{"m4a", FileType::AudioVideo},  ExtensionClass{"mp4", FileType::AudioVideo},
    ExtensionClass{"mov", FileType::AudioVideo},  ExtensionClass{"mkv", FileType::AudioVideo},
    ExtensionClass{"avi", FileType::AudioVideo},  ExtensionClass{"flac", FileType::AudioVideo},
    ExtensionClass{"webm", FileType::AudioVideo}, ExtensionClass{"gz", FileType::Archive},
    ExtensionClass{"xz", FileType::Archive},      ExtensionClass{"7z", FileType::Archive},
    ExtensionClass{"zip", FileType::Archive},     ExtensionClass{"tar", FileType::Archive},
    ExtensionClass{"bz2", FileType::Archive},     ExtensionClass{"rar", FileType::Archive},
};

constexpr std::array<std::string_view, 7> kFileTypeNames = {
    "document", "image", "code", "audio-video", "archive", "folder", "other"};

template <class Json>
void write_hit(Json& out, const FileHit& hit) {
  out = Json::object();
  out["fileId"] = hit.file_id;
  out["name"] = hit.name;
  out["path"] = hit.path;
  out["type"] = std::string(to_string(hit.file_type));
  out["isDir"] = hit.is_dir;
  out["modifiedAt"] = hit.modified_at;
  out["score"] = hit.score;
  out["pinned"] = hit.pinned;
  out["source"] = std::string(to_string(hit.source));
}

template <class Json>
void write_work(Json& out, const WorkMeter& work) {
  out = Json::object();
  out["bytesScanned"] = work.bytes_scanned;
  out["candidatesCollected"] = work.candidates_collected;
  out["candidatesScored"] = work.candidates_scored;
  out["fuzzyChecks"] = work.fuzzy_checks;
  out["narrowed"] = work.narrowed;
}

template <class Json>
void write_response(Json& out, const FileSearchResponse& response) {
  out = Json::object();
  Json hits = Json::array();
  for (const FileHit& hit : response.hits) {
    Json one;
    write_hit(one, hit);
    hits.push_back(std::move(one));
  }
  out["hits"] = std::move(hits);
  out["truncated"] = response.truncated;
  out["scannedAll"] = response.scanned_all;
  out["indexGeneration"] = response.index_generation;
  Json work;
  write_work(work, response.work);
  out["work"] = std::move(work);
}

template <class Json>
void write_status(Json& out, const IndexStatus& status) {
  out = Json::object();
  out["state"] = std::string(to_string(status.state));
  out["entryCount"] = status.entry_count;
  out["lastScanMs"] = status.last_scan_ms;
  out["snapshotLoaded"] = status.snapshot_loaded;
  out["capReached"] = status.cap_reached;
}

}  // namespace

std::string_view to_string(FileType type) {
  return kFileTypeNames[static_cast<std::size_t>(
      file_type_from_byte(static_cast<std::uint8_t>(type)))];
}

FileType file_type_from_byte(std::uint8_t byte) {
  return byte > static_cast<std::uint8_t>(FileType::Other) ? FileType::Other
                                                           : static_cast<FileType>(byte);
}

FileType file_type_from_extension(std::string_view extension) {
  if (extension.empty() || extension.size() > 5) return FileType::Other;
  const std::string lowered = ascii::lower(extension);
  for (const ExtensionClass& entry : kExtensionClasses) {
    if (entry.extension == lowered) return entry.type;
  }
  return FileType::Other;
}

std::optional<FileType> parse_file_type_filter(std::string_view text) {
  for (std::size_t i = 0; i < kFileTypeNames.size(); ++i) {
    if (kFileTypeNames[i] == text) return static_cast<FileType>(i);
  }
  return std::nullopt;
}

std::string_view to_string(HitSource source) {
  return source == HitSource::Local ? "local" : "deep";
}

std::string_view to_string(IndexStateKind state) {
  switch (state) {
    case IndexStateKind::Disabled:
      return "disabled";
    case IndexStateKind::Building:
      return "building";
    case IndexStateKind::Ready:
      return "ready";
    case IndexStateKind::Rescanning:
      return "rescanning";
    case IndexStateKind::CapReached:
      return "cap-reached";
  }
  return "disabled";
}

void to_json(kelvo::Json& out, const FileHit& hit) { write_hit(out, hit); }
void to_json(kelvo::Json& out, const FileMetadata& metadata) {
  out = kelvo::Json{{"size", metadata.size}};
}
void to_json(kelvo::Json& out, const WorkMeter& work) { write_work(out, work); }
void to_json(kelvo::Json& out, const FileSearchResponse& response) {
  write_response(out, response);
}
void to_json(kelvo::Json& out, const IndexStatus& status) { write_status(out, status); }

}  // namespace kelvo::file_index
