#pragma once
// The directory walk of a full scan: one root on up to four threads, one
// ScannedEntry per file, folder and symbolic link it may see, up to a
// budget. Honours .ignore and .gitignore files (also outside a git
// repository), a repository's .git/info/exclude and the ignore files of the
// folders above the root; skips the built-in and the user's exclusions;
// records packages without entering them; never follows symbolic links, so
// link loops cannot trap it. Errors are skipped, never reported.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/file_index/index.h"

namespace kelvo::file_index {

inline constexpr std::array<std::string_view, 32> BUILTIN_EXCLUDES = {"node_modules",
                                                                      ".git",
                                                                      ".cache",
                                                                      "Library",
                                                                      ".Trash",
                                                                      ".cargo/registry",
                                                                      ".rustup",
                                                                      "AppData/Local",
                                                                      "target",
                                                                      "__pycache__",
                                                                      "dist",
                                                                      "build",
                                                                      ".venv",
                                                                      ".next",
                                                                      ".terraform",
                                                                      "vendor",
                                                                      "bower_components",
                                                                      ".gradle",
                                                                      "Pods",
                                                                      "DerivedData",
                                                                      "coverage",
                                                                      ".pytest_cache",
                                                                      ".var/app",
                                                                      ".local/share/flatpak",
                                                                      ".local/share/Trash",
                                                                      ".local/state",
                                                                      ".mozilla",
                                                                      ".config/google-chrome",
                                                                      ".config/chromium",
                                                                      "snap",
                                                                      "Virtual Machines.localized",
                                                                      "VirtualBox VMs"};

inline constexpr std::array<std::string_view, 7> PACKAGE_EXTENSIONS = {
    "app", "framework", "photoslibrary", "bundle", "pvm", "vmwarevm", "vbox"};

// What the walk asks of the file system; tests inject failures through it.
class WalkFileSystem {
 public:
  // The entries of one folder. A walk reuses one listing for folder after
  // folder, so that reading a folder allocates nothing once it has grown.
  class Listing {
   public:
    struct Entry {
      // Leaves the status unset, for the call that reads it to write it once:
      // clearing and copying its 144 bytes for each entry was a large part of
      // the walk's own time.
      Entry(std::uint32_t name_at, std::uint32_t name_size, unsigned char type)
          : name_at(name_at), name_size(name_size), type(type) {}
      std::uint32_t name_at, name_size;  // in the listing's names
      unsigned char type;                // DT_* of the folder listing
      // The status without following a link, when the listing read it (from
      // the open folder, which costs no walk of the whole path).
      bool has_status = false;
      struct stat status;
    };
    void clear() {
      names_.clear();
      entries_.clear();
    }
    // The entry's status is for the caller to read into it.
    Entry& add(std::string_view name, unsigned char type);
    std::string_view name(const Entry& entry) const {
      return std::string_view(names_).substr(entry.name_at, entry.name_size);
    }
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

   private:
    std::string names_;
    std::vector<Entry> entries_;
  };

  virtual ~WalkFileSystem() = default;
  // Replaces `out` with the folder's entries; false when the folder cannot be read.
  virtual bool list(const std::string& folder, Listing& out) = 0;
  // The status without following a link.
  virtual std::optional<struct stat> lstat(const std::string& path) = 0;
  // None when the file cannot be read (ignore files).
  virtual std::optional<std::string> read_file(const std::string& path) = 0;
  virtual bool is_directory(const std::string& path) = 0;
};

std::shared_ptr<WalkFileSystem> real_walk_file_system();

struct WalkResult {
  std::vector<ScannedEntry> entries;  // in no particular order
  bool cap_reached = false;           // an entry beyond the budget was seen
};

WalkResult walk_root(const std::string& root, const std::vector<std::string>& exclude_patterns,
                     std::size_t budget);
WalkResult walk_root(const std::string& root, const std::vector<std::string>& exclude_patterns,
                     std::size_t budget, WalkFileSystem& file_system);

}  // namespace kelvo::file_index
