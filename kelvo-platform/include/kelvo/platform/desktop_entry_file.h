#pragma once
// The [Desktop Entry] group of a freedesktop desktop entry file, read by
// GLib's key-file reader: the application list and the names and icons of
// running programs read entries the same way, and the way GIO does.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _GKeyFile;

namespace kelvo::platform {

// Entries larger than this are not desktop entries; it bounds what one file costs.
inline constexpr std::size_t kMaxDesktopEntryBytes = std::size_t{1} << 20;

class DesktopEntryFile {
 public:
  // None when the file is not a regular file (a named pipe in its place is not
  // waited on), is larger than kMaxDesktopEntryBytes, is no key file or has no
  // [Desktop Entry] group.
  static std::optional<DesktopEntryFile> read(const std::filesystem::path& file);

  // The value of `key` ("Icon", "Name[pt_BR]"), escapes resolved; none when
  // absent or not UTF-8.
  std::optional<std::string> text(const char* key) const;
  // The value of `key` for a POSIX `locale` ("de_DE.UTF-8@euro"; empty: C):
  // the best "key[...]" variant the locale has, else the plain key.
  std::optional<std::string> localized_text(const char* key, const std::string& locale) const;
  // Whether the value is "true".
  bool flag(const char* key) const;
  // The items of a ";"-separated list value.
  std::vector<std::string> list(const char* key) const;

 private:
  struct KeyFileFree {
    void operator()(_GKeyFile* file) const;
  };
  explicit DesktopEntryFile(std::unique_ptr<_GKeyFile, KeyFileFree> file)
      : file_(std::move(file)) {}
  std::unique_ptr<_GKeyFile, KeyFileFree> file_;
};

}  // namespace kelvo::platform
