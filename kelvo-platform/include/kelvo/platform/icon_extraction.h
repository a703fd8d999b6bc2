#pragma once
// The icon of an application bundle, or of any other file or folder, as the
// bytes of a PNG image. A bundle's own icon file (Contents/Resources/*.icns,
// named by its Info.plist) is read first; otherwise the icon the desktop
// shows for the path: a desktop entry's Icon=, else the icon of the file's
// content type, from the icon theme at 128 pixels (SVG drawn at 128 x 128).
// Nothing is scaled from the icon file; no state is kept; safe on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo::platform {

class IconTheme;

// A file descriptor owned: closed with the object.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opened read-only and without blocking, then accepted only when the open
// handle is a regular file: a named pipe, device, socket or folder at the
// path never stalls the caller.
std::optional<UniqueFd> open_regular_file_nonblocking(const std::filesystem::path& path);

// PNG bytes, or nothing. The first form looks icons up in the user's theme
// as the environment names it; the second in `theme`, which a caller that
// extracts many icons keeps.
std::optional<std::string> extract_icon(std::string_view path);
std::optional<std::string> extract_icon(std::string_view path, const IconTheme& theme);

struct IconOutcome {
  enum class Kind { Extracted, NoIcon };
  Kind kind = Kind::NoIcon;
  std::string png;  // when extracted
};
IconOutcome extract_icon_outcome(std::string_view path);

// The desktop's own icon for the path (the fallback above alone). The path
// must be valid UTF-8 without NUL.
std::optional<std::string> workspace_icon(std::string_view path, const IconTheme& theme);

}  // namespace kelvo::platform
