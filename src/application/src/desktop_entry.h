#pragma once
// One desktop entry file read by the Desktop Entry specification (GLib's
// key-file reader), with the keys that decide whether and how it is listed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::application {

struct DesktopEntry {
  std::string type;
  std::optional<std::string> name;  // localised for the given locale
  std::optional<std::string> icon;
  std::optional<std::string> exec;
  std::optional<std::string> try_exec;
  bool no_display = false;
  bool hidden = false;
  std::vector<std::string> only_show_in;
  std::vector<std::string> not_show_in;
};

// Entries larger than this are not desktop entries; it bounds what one file costs.
inline constexpr std::uintmax_t kMaxDesktopEntryBytes = 1 << 20;

// None when the file cannot be read, is too large, or has no valid
// "[Desktop Entry]" group. `locale` as in "de_DE.UTF-8@euro"; empty: C.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file,
                                               const std::string& locale);

// The program of an Exec line (its first word, quoting undone), none when
// the line does not parse.
std::optional<std::string> exec_program(const std::string& exec);

// Whether the entry is shown in `desktops` ($XDG_CURRENT_DESKTOP split at ':'):
// OnlyShowIn must name one of them, NotShowIn none.
bool shown_in_desktops(const DesktopEntry& entry, const std::vector<std::string>& desktops);

}  // namespace kelvo::application
