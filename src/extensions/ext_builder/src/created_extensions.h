#pragma once
// The extensions the user had the builder write: the folders of
// "KelvoExtensions" in the home folder, each described by its own manifest,
// listed by lower-cased name and searched by a typed query.
//
// The listing is the disk's at every call: the folder is listed and every
// manifest looked at again. A manifest whose file is unchanged since it was
// last read (same file, size and times) is not read again, so a search as the
// user types costs a listing and a stat per extension.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvo/base/app_error.h"
#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"
#include "kelvo/icons/icon_model.h"

namespace kelvo::ext_builder {

struct CreatedExtensionSummary {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::optional<icons::ManifestIcon> icon;  // as the manifest writes it
  std::string path;                         // the folder as listed, invalid UTF-8 replaced
  bool operator==(const CreatedExtensionSummary&) const = default;
};
KELVO_FIELDS(CreatedExtensionSummary, id, name, version, description, icon, path);
// {"id","name","version","description","icon" (null when absent),"path"}
void to_json(kelvo::Json& out, const CreatedExtensionSummary& summary);

// <home>/KelvoExtensions; Other "could not resolve home dir: …" without a home.
Expected<std::filesystem::path, AppError> home_extensions_base(
    const std::optional<std::filesystem::path>& home);

// The folders of `base` (links to folders included) whose manifest passes
// the manifest reader, sorted stably by the full Unicode lower case of their
// names; an unreadable or missing base lists nothing.
std::vector<CreatedExtensionSummary> scan_created_extensions(const std::filesystem::path& base);

// The summaries whose lower-cased name, else id, else description holds the
// trimmed, lower-cased query, in their order; all of them for a blank query.
std::vector<CreatedExtensionSummary> filter_created_extensions(
    const std::vector<CreatedExtensionSummary>& summaries, std::string_view query);

// The same listing and search, remembering each manifest read with the
// stamp of its file. Thread-safe.
class CreatedExtensions {
 public:
  std::vector<CreatedExtensionSummary> list(const std::filesystem::path& base);
  std::vector<CreatedExtensionSummary> search(const std::filesystem::path& base,
                                              std::string_view query);

  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Remembered {
    FileStamp stamp;
    // None: the manifest reader refused this version of the file.
    std::optional<CreatedExtensionSummary> summary;
    std::string name_key;  // the lower-cased name, id and description
    std::string id_key;
    std::string description_key;
    std::uint64_t listing = 0;  // the last listing that saw it
  };

 private:
  // The listed folders' entries in listing order, refreshed where changed.
  std::vector<const Remembered*> refresh(const std::filesystem::path& base);

  std::mutex mutex_;
  std::unordered_map<std::string, Remembered> by_folder_;  // by folder path
  std::uint64_t listing_ = 0;
};

}  // namespace kelvo::ext_builder
