/*
 * Turns request URLs into names and opens files so that they can be checked and read through one
 * descriptor. A handler normalises the URL with render_uri, strips the scheme with scheme_path,
 * then decodes and checks the name. The views returned by scheme_path and uri_query point into the
 * caller's text, which must outlive them. OpenFile owns its descriptor, and resolved_path asks the
 * kernel where that open file lies, which a caller compares with resolved_folder before calling
 * read_all.
 */
#include "scheme_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kelvo/base/ascii.h"
#include "kelvo/base/small_file.h"

namespace kelvo::uri_schemes {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // The length test must come first, because std::equal reads as many characters from the text as
  // the prefix has.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return ascii::to_lower(a) == ascii::to_lower(b); });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string render_uri(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::string(url);
  const auto authority_end = url.find_first_of("/?#", separator + 3);
  if (authority_end != std::string_view::npos && url[authority_end] == '/') return std::string(url);
  const auto at = authority_end == std::string_view::npos ? url.size() : authority_end;
  std::string out(url.substr(0, at));
  out += '/';
  out += url.substr(at);
  return out;
}

std::string_view scheme_path(std::string_view uri, std::string_view scheme) {
  const std::string name(scheme);
  // The localhost form is tried first because it also begins with the bare "<scheme>://", which
  // would leave "localhost/" in the path.
  for (const auto& prefix :
       {name + "://localhost/", name + "://", "http://" + name + ".localhost/"})
    if (starts_with_ignoring_case(uri, prefix)) return uri.substr(prefix.size());
  return uri;
}

std::optional<std::string_view> uri_query(std::string_view uri) {
  const auto question = uri.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = uri.substr(question + 1);
  return query.substr(0, query.find('#'));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be inside the text: "%41" has its last digit at index 2 of 3 and gives 4 *
    // 16 + 1 = 65, "A", while "%4" stays as it is. Decoding is a single pass, so "%252e" becomes
    // "%2e" and not ".".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {

std::string error_text(int error) { return std::strerror(error); }

// The path behind an open descriptor, as the kernel resolved it.
std::optional<std::filesystem::path> descriptor_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const auto length = ::readlink(link, target, sizeof target);
  // readlink adds no terminator and cuts a long target silently, so a completely filled buffer
  // counts as a failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::filesystem::path(std::string(target, static_cast<std::size_t>(length)));
}

}  // namespace

std::variant<OpenFile, std::string> OpenFile::open(const std::filesystem::path& path) {
  using Result = std::variant<OpenFile, std::string>;
  // Not blocking on open, so a named pipe in its place is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Result(std::in_place_index<1>, error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // info starts zeroed, so a mode of 0 means fstat itself failed and errno holds the reason. The
    // error is saved before close, which may change errno.
    const int error = info.st_mode == 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return Result(std::in_place_index<1>, error_text(error));
  }
  return Result(std::in_place_index<0>, OpenFile(fd, static_cast<std::size_t>(info.st_size)));
}

OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  // The source gives up the descriptor, so its destructor does not close it a second time.
  other.fd_ = -1;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this test, assigning a file to itself would close its descriptor and keep the dead
  // number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::filesystem::path> OpenFile::resolved_path() const {
  return descriptor_path(fd_);
}

Expected<std::string, std::string> OpenFile::read_all() const { return read_to_end(fd_, size_); }

std::optional<std::filesystem::path> resolved_folder(const std::filesystem::path& path) {
  // O_PATH needs no read permission on the folder itself, and O_DIRECTORY makes anything but a
  // folder fail.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto resolved = descriptor_path(fd);
  ::close(fd);
  // When the descriptor's link cannot be read, the path is resolved by name instead.
  if (resolved) return resolved;
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

std::optional<std::string> decode_extension_file_name(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t start = 0;
  while (true) {
    const auto end = std::min(raw.find('/', start), raw.size());
    // Splitting before decoding exposes an escaped slash: "a%2Fb" is one segment holding "/", and
    // is refused. Only a segment equal to ".." is refused, so "a..b" passes, and an empty name
    // gives an empty string.
    const std::string segment = percent_decode(raw.substr(start, end - start));
    if (segment == ".." || segment.find_first_of(std::string_view("\0/\\", 3)) != std::string::npos)
      return std::nullopt;
    out += segment;
    if (end == raw.size()) return out;
    out += '/';
    start = end + 1;
  }
}

std::string_view view_color_scheme(std::optional<std::string_view> query) {
  if (!query) return "light dark";
  std::size_t start = 0;
  while (start <= query->size()) {
    const auto end = std::min(query->find('&', start), query->size());
    const auto part = query->substr(start, end - start);
    const auto equals = part.find('=');
    // The first part with "theme=" decides, even with an unknown value: "theme=blue&theme=dark"
    // gives "light dark". A "theme" without "=" is passed over.
    if (equals != std::string_view::npos && part.substr(0, equals) == "theme") {
      const auto value = part.substr(equals + 1);
      if (value == "dark") return "dark";
      if (value == "light") return "light";
      return "light dark";
    }
    start = end + 1;
  }
  return "light dark";
}

}  // namespace kelvo::uri_schemes
