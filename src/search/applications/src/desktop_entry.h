#pragma once
// One desktop entry file (platform::DesktopEntryFile), with the keys that
// decide whether and how it is listed.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::applications {

struct DesktopEntry {
  std::string type;
  std::optional<std::string> name;  // localised for the given locale
  std::optional<std::string> icon;
  std::optional<std::string> exec;
  std::optional<std::string> try_exec;
  std::optional<std::string> startup_wm_class;  // the WM_CLASS its windows carry
  bool no_display = false;
  bool hidden = false;
  std::vector<std::string> only_show_in;
  std::vector<std::string> not_show_in;
};

// None when the file cannot be read, is too large, or has no valid
// "[Desktop Entry]" group. `locale` as in "de_DE.UTF-8@euro"; empty: C.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file,
                                               const std::string& locale);

// Entries read by earlier scans, parsed again only when their file changed,
// so a warm sync reads no key file. A file counts as changed when its device,
// inode, size, modification or status-change time differs; the caller's one
// stat gives them all (following a linked entry to its target). Not
// thread-safe: the whole syncs that use it run one at a time.
class DesktopEntryCache {
 public:
  // `status`: the file's stat, null when it failed (the file is then read).
  std::optional<DesktopEntry> read(const std::filesystem::path& file, const std::string& locale,
                                   const struct stat* status);
  // Drops the files no read asked for since the previous call, so removed
  // entries do not pile up.
  void end_scan();

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0;
    long long changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Record {
    Stamp stamp;
    std::string locale;
    std::optional<DesktopEntry> entry;
    bool trusted = false;  // the stamp identifies this content
    bool read_this_scan = false;
  };
  std::unordered_map<std::string, Record> records_;
};

// The program of an Exec line (its first word, quoting undone), none when
// the line does not parse.
std::optional<std::string> exec_program(const std::string& exec);

// Whether the entry is shown in `desktops` ($XDG_CURRENT_DESKTOP split at ':'):
// OnlyShowIn must name one of them, NotShowIn none.
bool shown_in_desktops(const DesktopEntry& entry, const std::vector<std::string>& desktops);

}  // namespace kelvo::applications
