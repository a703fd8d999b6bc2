#pragma once
// The pieces the handlers are made of: URL text, file reads, page injection and content types.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/base/expected.h"
#include "kelvo/uri_schemes/response.h"

namespace kelvo::uri_schemes {

// The request URL as the handlers read it: an authority followed by nothing, "?" or "#" gets
// the path "/".
std::string render_uri(std::string_view url);

// The rest of the URI after the first of "<scheme>://localhost/", "<scheme>://" and
// "http://<scheme>.localhost/" it begins with (ASCII case ignored); the whole text when none.
std::string_view scheme_path(std::string_view uri, std::string_view scheme);

// The text after the first "?" up to any "#"; none without a "?".
std::optional<std::string_view> uri_query(std::string_view uri);

// "%XX" escapes replaced by their bytes; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

// A regular file opened for reading. What is checked about it (where it lies) and what is read
// are the same file, whatever happens to the links on its path in between.
class OpenFile {
 public:
  // The file, or the system's reason it cannot be opened as a regular file.
  static std::variant<OpenFile, std::string> open(const std::filesystem::path& path);
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  ~OpenFile();

  // Where the open file lies, links resolved; none when the system cannot tell.
  std::optional<std::filesystem::path> resolved_path() const;
  // The whole file, or the system's reason it cannot be read.
  Expected<std::string, std::string> read_all() const;

 private:
  OpenFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::size_t size_;
};

// The folder's path with links resolved; none when it is not a folder that exists.
std::optional<std::filesystem::path> resolved_folder(const std::filesystem::path& path);

struct CacheFile {
  std::string name;
  std::string bytes;
};
// A plain file name directly inside `root`, decoded, or the ready 403 or 404 reply.
std::variant<CacheFile, SchemeResponse> read_cache_file(const std::filesystem::path& root,
                                                        std::string_view uri,
                                                        std::string_view scheme);

// An extension's requested file name percent-decoded segment by segment; none when a decoded
// segment is "..", or holds a NUL, a "/" or a "\".
std::optional<std::string> decode_extension_file_name(std::string_view raw);

// "dark", "light" or "light dark", from the query's first "theme".
std::string_view view_color_scheme(std::optional<std::string_view> query);

// The snippet right after the first head start tag (attributes allowed); without one, a new head
// holding it after any doctype and html start tag. Bytes that are not UTF-8 are left alone.
std::string inject_into_head(std::string html, std::string_view snippet);
std::string inject_kelvo_role(std::string html, std::string_view role);
std::string inject_color_scheme(std::string html, std::string_view scheme);

// The content type of an extension file by its extension (ASCII case ignored); "text/plain"
// for anything not listed.
std::string_view extension_mime_type(const std::filesystem::path& path);

}  // namespace kelvo::uri_schemes
