#pragma once
// The runtime catalog: which runtimes can be installed, in which versions,
// and the file to download for each platform. The remote document and the
// built-in one share this shape; a document is taken whole or not at all.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::runtimes {

enum class ArchiveFormat { Zip, TarGz, Raw };

struct PlatformArtifact {
  std::string url;     // always https
  std::string sha256;  // "sha256:" and the hex digest; checked by the download
  ArchiveFormat archive_format = ArchiveFormat::Raw;
  // The executable inside the archive, "/"-separated; none for a raw file.
  std::optional<std::string> binary_path_in_archive;

  bool operator==(const PlatformArtifact&) const = default;
};

// Platform key ("linux-x64") to its artifact.
using PlatformMap = std::map<std::string, PlatformArtifact>;

struct RuntimeEntry {
  // Version strings as written: they are parsed only when one is chosen,
  // so one that does not parse leaves the document valid.
  std::map<std::string, PlatformMap> versions;
};

struct RuntimeCatalog {
  std::map<std::string, RuntimeEntry> runtimes;
};

// The document in `text`, or none when anything in it breaks the shape: a
// listed member missing, repeated or of the wrong type, an unknown archive
// format, an artifact address that is not https. Inside the runtime,
// version and platform maps a repeated key keeps its last value.
std::optional<RuntimeCatalog> parse_catalog(std::string_view text);

// The catalog shipped inside the program, parsed on first use.
const RuntimeCatalog& builtin_catalog();

// The runtimes of the built-in catalog, ascending; the remote catalog never
// adds to these, so a manifest can declare only what this build knows.
std::vector<std::string> known_names();
bool is_known_runtime(std::string_view name);

}  // namespace kelvo::runtimes
