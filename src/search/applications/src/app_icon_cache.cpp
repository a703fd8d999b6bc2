/*
 * Turns an entry's path into a cache file name, looks for its icon in the theme and keeps the
 * bytes on disk, answering with a URL. extract_app_icon tries the cached PNG, the cached SVG and
 * the marker before it asks the theme, and what it finds goes through store_extracted_icon.
 * Freshness rests on times: a stored icon takes its entry's modification time, while a marker
 * holds that time as text. store_window_icon uses the same folder but names files by their
 * content, so it compares no times.
 */
#include "app_icon_cache.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include <atomic>
#include "kelvo/base/ascii.h"
#include "kelvo/base/small_file.h"
#include "kelvo/platform/icon_theme.h"
#include "kelvo/thumbnail/image.h"

namespace kelvo::applications {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxKeyBytes = 200;
// A shortened key fills the limit exactly: 183 bytes of prefix, one underscore and 16 hex digits
// make 200.
constexpr std::size_t kKeyPrefixBytes = 183;
constexpr int kIconSize = 128;
// An icon file larger than this is not read (bounded memory on hostile themes).
constexpr SmallFileLimits kIconFileLimits{.regular_only = true, .max_bytes = 8 << 20};

// One left-to-right pass over the text: what the removal joins is not looked at again.
void remove_all_of(std::string& text, std::string_view part) {
  // With ".app" removed, "a.ap.appp" becomes "a.app", and that stays.
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, from)) {
    out.append(text, from, at - from);
    from = at + part.size();
  }
  out.append(text, from);
  text = std::move(out);
}

// 64-bit FNV-1a with one more round for a closing 0xFF byte, so its values are not those of a
// plain FNV-1a. They end up in file names on disk: after a change here, files stored under hashed
// names are no longer found.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  hash ^= 0xFF;
  hash *= 0x100000001b3ull;
  return hash;
}

// Leading zeros keep the width at 16, which the key length relies on; the 17th byte is the
// terminating null.
std::string hex16(std::uint64_t value) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  return hex;
}

// None for an unknown time and for one before 1970. The cast truncates toward zero, so half a
// second before 1970 still gives 0.
std::optional<std::int64_t> epoch_seconds(const SourceTime& time) {
  if (!time) return std::nullopt;
  const auto system = fs::file_time_type::clock::to_sys(*time);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
  if (seconds < 0) return std::nullopt;
  return seconds;
}

// The larger time comes first in the subtraction, so the difference is not negative. The tolerance
// is needed because a marker keeps whole seconds: an entry of 10.9 s is written as 10 and still
// matches, while a full second apart counts as changed.
bool within_a_second(fs::file_time_type a, fs::file_time_type b) {
  const auto difference = a > b ? a - b : b - a;
  return difference < std::chrono::seconds(1);
}

bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A leading '<' is enough. Otherwise "<svg" must start within the first 32 bytes, which lets a
// byte order mark or blanks come before it. Whatever fails this test is stored as ".png".
bool looks_like_svg(std::string_view bytes) {
  if (bytes.empty()) return false;
  if (bytes.front() == '<') return true;
  const auto at = bytes.find("<svg");
  return at != std::string_view::npos && at < 32;
}

// Through a unique temporary name and a rename, so readers and a concurrent
// scan see no file or a whole one. No flush to disk: a cache file lost in a
// crash is extracted again.
bool write_cache_file(const fs::path& path, std::string_view bytes) {
  // The process id keeps two processes apart, the counter two threads of one process. The
  // temporary file lies in the target's own folder because a rename does not cross file systems.
  static std::atomic<std::uint64_t> counter{0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
  const fs::path temporary =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) +
                            "-" + std::to_string(counter++) + ".tmp");
#pragma GCC diagnostic pop
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write shows up here too, as the stream keeps its error state. Checking
    // before the rename keeps a partial file from replacing a good one.
    if (!out.flush()) {
      fs::remove(temporary, error);
      return false;
    }
  }
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
  return !error;
}

// The marker says the theme had no icon for an entry of this time.
bool marker_matches(const fs::path& marker, const SourceTime& source_time) {
  std::error_code error;
  (void)fs::last_write_time(marker, error);
  if (error) return false;
  // With no entry time to compare, a marker that exists is enough.
  if (!source_time) return true;
  auto text = read_small_file(marker, kIconFileLimits);
  if (!text) return false;
  std::string_view digits = ascii::trim(*text);
  // from_chars takes no plus sign, so one is dropped first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t seconds = 0;
  const auto [end, parse_error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // The whole trimmed text must be a number. An empty marker, written when the time was unknown,
  // therefore matches no known time. The upper bound, 9223372036 seconds, still fits a signed
  // 64-bit count of nanoseconds.
  if (parse_error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      seconds > static_cast<std::uint64_t>(INT64_MAX / 1'000'000'000))
    return false;
  const auto stamped =
      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  return within_a_second(stamped, *source_time);
}

void write_marker(const fs::path& cache_dir, const fs::path& marker, const SourceTime& time) {
  std::error_code error;
  fs::create_directories(cache_dir, error);
  // A failed write is ignored: without a marker, the next call asks the theme again.
  const auto seconds = epoch_seconds(time);
  (void)write_cache_file(marker, seconds ? std::to_string(*seconds) : std::string());
}

// A PNG larger than the size it is drawn at is shrunk; one that does not
// decode is no icon.
std::optional<std::string> fitted_png(std::string bytes) {
  const auto size = thumbnail::read_image_size(bytes);
  if (!size) return std::nullopt;
  // An image within 128 by 128 is returned byte for byte, without decoding its pixels.
  if (size->width <= kIconSize && size->height <= kIconSize) return bytes;
  auto image = thumbnail::decode_image(bytes, thumbnail::kLocalPixelLimit);
  if (!image) return std::nullopt;
  auto png = thumbnail::encode_png(thumbnail::reduce_to_fit(*image, kIconSize));
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace

// "/usr/share/applications/foo.desktop" gives "_usr_share_applications_foo". The three suffixes
// are removed wherever they stand, not just at the end.
std::string icon_cache_key(std::string_view path) {
  std::string key(path);
  for (char& c : key)
    if (c == ' ' || c == '/' || c == ':' || c == '\\') c = '_';
  remove_all_of(key, ".app");
  remove_all_of(key, ".desktop");
  remove_all_of(key, ".exe");
  if (key.size() <= kMaxKeyBytes) return key;
  // Hashing the whole key, before the cut, tells long paths with the same beginning apart.
  const std::uint64_t hash = fnv1a(key);
  // key[cut] is the first byte left out. If it continues a UTF-8 character, the cut moves back to
  // that character's first byte: one at bytes 182 to 184 shortens the prefix to 182 bytes and the
  // key to 199.
  std::size_t cut = kKeyPrefixBytes;
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  return key.substr(0, cut) + "_" + hex16(hash);
}

std::string icon_url(std::string_view file_name) {
  return "kelvo-icon://localhost/" + std::string(file_name);
}

bool cached_icon_is_fresh(const fs::path& file, const SourceTime& source_time) {
  std::error_code error;
  const auto time = fs::last_write_time(file, error);  // fails when there is no file
  if (error) return false;
  // Without a source time, a file that exists is fresh.
  return !source_time || within_a_second(time, *source_time);
}

std::optional<std::string> store_extracted_icon(const fs::path& cache_dir, const std::string& key,
                                                std::string_view bytes,
                                                const SourceTime& source_time) {
  std::error_code error;
  fs::create_directories(cache_dir, error);
  const bool svg = looks_like_svg(bytes);
  const std::string name = key + (svg ? ".svg" : ".png");
  const std::string other = key + (svg ? ".png" : ".svg");
  const fs::path file = cache_dir / name;
  // The new file is in place before the old ones go, so a failed write leaves the previous icon
  // usable.
  if (!write_cache_file(file, bytes)) return std::nullopt;
  fs::remove(cache_dir / other, error);
  fs::remove(cache_dir / (key + ".missing"), error);
  // This stamp is what cached_icon_is_fresh compares. With the time of writing instead, the icon
  // of an older entry would look stale and be extracted again.
  if (source_time) fs::last_write_time(file, *source_time, error);
  return icon_url(name);
}

std::optional<std::string> extract_app_icon(std::string_view entry_path,
                                            const std::optional<std::string>& icon_name,
                                            const SourceTime& source_time,
                                            const platform::IconTheme& theme,
                                            const fs::path& cache_dir) {
  const std::string key = icon_cache_key(entry_path);
  const std::string png = key + ".png";
  const std::string svg = key + ".svg";
  const fs::path marker = cache_dir / (key + ".missing");
  if (cached_icon_is_fresh(cache_dir / png, source_time)) return icon_url(png);
  if (cached_icon_is_fresh(cache_dir / svg, source_time)) return icon_url(svg);
  if (file_exists(marker) && marker_matches(marker, source_time)) return std::nullopt;

  std::optional<std::string> bytes;
  if (icon_name && !icon_name->empty())
    if (auto file = theme.lookup(*icon_name, kIconSize)) {
      if (auto read = read_small_file(*file, kIconFileLimits)) bytes = std::move(*read);
      // Only PNG files are checked and shrunk; other files are stored as read. A PNG that does not
      // decode empties `bytes`, and the fallbacks below apply.
      if (bytes && file->extension() == ".png") bytes = fitted_png(std::move(*bytes));
    }
  if (bytes && !bytes->empty()) return store_extracted_icon(cache_dir, key, *bytes, source_time);
  // An icon once extracted stays in use when the theme no longer has one.
  if (file_exists(cache_dir / png)) return icon_url(png);
  if (file_exists(cache_dir / svg)) return icon_url(svg);
  // Reached only when neither format is on disk, so no marker is written beside an older icon that
  // stays in use.
  write_marker(cache_dir, marker, source_time);
  return std::nullopt;
}

std::optional<std::string> store_window_icon(const fs::path& cache_dir, std::string_view png) {
  // Keys made from entry paths begin with "_": this one cannot be one of them.
  const std::string key = "window-icon-" + hex16(fnv1a(png));
  // The name comes from the bytes as given, before fitting, so a known icon is found without
  // decoding it.
  if (file_exists(cache_dir / (key + ".png"))) return icon_url(key + ".png");
  auto fitted = fitted_png(std::string(png));
  if (!fitted) return std::nullopt;
  return store_extracted_icon(cache_dir, key, *fitted, std::nullopt);
}

}  // namespace kelvo::applications
