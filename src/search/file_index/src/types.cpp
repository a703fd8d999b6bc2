/*
 * Turns file types, hit sources and index states into names, and finds a file type from a stored
 * byte, an extension or a filter word. The name tables are indexed by the enum's numeric value, so
 * a table and its enum must keep the same order. An extension or byte that is not known falls back
 * to Other, whereas an unknown filter word gives no value, which lets a caller tell a bad filter
 * from a filter for Other.
 */
#include "kelvo/file_index/types.h"

#include <array>

#include "kelvo/base/ascii.h"
#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"

namespace kelvo::file_index {
namespace {

// One row of the lookup, with the extension written without its dot.
struct ExtensionClass {
  std::string_view extension;
  FileType type;
};

// Rows must be in lower case and at most five bytes long, because file_type_from_extension lowers
// its input and turns longer ones away before it looks here. The scan stops at the first match, so
// a second row for the same extension would have no effect.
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

}  // namespace

std::string_view to_string(FileType type) {
  // Goes through file_type_from_byte so that a value outside the enum reads the name of Other
  // instead of indexing past the table.
  return kFileTypeNames[static_cast<std::size_t>(
      file_type_from_byte(static_cast<std::uint8_t>(type)))];
}

FileType file_type_from_byte(std::uint8_t byte) {
  // Relies on Other being the highest enumerator: a byte above it, such as 0xFF, is folded into
  // Other. A type added after Other would be lost here.
  return byte > static_cast<std::uint8_t>(FileType::Other) ? FileType::Other
                                                           : static_cast<FileType>(byte);
}

FileType file_type_from_extension(std::string_view extension) {
  // Five is the length of the longest extensions in the table, such as "swift"; a longer row needs
  // this limit raised. Turning the rest away here spares them the lowered copy and the scan.
  if (extension.empty() || extension.size() > 5) return FileType::Other;
  // "PDF" is lowered to "pdf" and found as Document; ".pdf" passes the length test but matches no
  // row, since the dot is not part of an extension here.
  const std::string lowered = ascii::lower(extension);
  for (const ExtensionClass& entry : kExtensionClasses) {
    if (entry.extension == lowered) return entry.type;
  }
  return FileType::Other;
}

std::optional<FileType> parse_file_type_filter(std::string_view text) {
  for (std::size_t i = 0; i < kFileTypeNames.size(); ++i) {
    // The match is exact, including case, and the position in the table becomes the enum value,
    // the reverse of to_string.
    if (kFileTypeNames[i] == text) return static_cast<FileType>(i);
  }
  return std::nullopt;
}

std::string_view to_string(HitSource source) {
  // Not clamped as a FileType is: the value has to be a declared enumerator.
  return kHitSourceNames[static_cast<std::size_t>(source)];
}

std::string_view to_string(IndexStateKind state) {
  // The same precondition holds here, and a new state needs its name at the matching position.
  return kIndexStateKindNames[static_cast<std::size_t>(state)];
}

KELVO_FIELDS_TO_JSON(FileHit);
KELVO_FIELDS_TO_JSON(FileMetadata);
KELVO_FIELDS_TO_JSON(WorkMeter);
KELVO_FIELDS_TO_JSON(FileSearchResponse);
KELVO_FIELDS_TO_JSON(IndexStatus);

}  // namespace kelvo::file_index
