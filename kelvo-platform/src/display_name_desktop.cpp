#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "kelvo/base/utf8.h"
#include "kelvo/platform/display_name.h"

namespace kelvo::platform {

namespace {

constexpr std::size_t kMaxEntryBytes = std::size_t{1} << 20;

// The whole file, when it is a regular file within the limit. Opened
// without blocking so that a named pipe in its place cannot hang the reader.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::size_t>(info.st_size) <= kMaxEntryBytes) {
    std::string buffer(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    buffer.resize(done);
    text = std::move(buffer);
  }
  ::close(fd);
  return text;
}

std::string_view trim_line(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        out.push_back('\\');
        out.push_back(value[i]);
    }
  }
  return out;
}

// Calls `visit(key, raw value)` for each key line of the [Desktop Entry]
// group, both trimmed.
template <class Visit>
void for_each_entry_key(std::string_view text, Visit&& visit) {
  bool in_entry = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_line(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_entry || equals == std::string_view::npos) continue;
    visit(trim_line(line.substr(0, equals)), trim_line(line.substr(equals + 1)));
  }
}

// The localized Name values of the [Desktop Entry] group, by locale key.
std::map<std::string, std::string, std::less<>> localized_names(std::string_view text) {
  std::map<std::string, std::string, std::less<>> names;
  for_each_entry_key(text, [&names](std::string_view key, std::string_view value) {
    if (!key.starts_with("Name[") || !key.ends_with(']')) return;
    // The first of repeated keys counts, as for any key of a group.
    names.try_emplace(std::string(key.substr(5, key.size() - 6)), unescape(value));
  });
  return names;
}

bool is_locale_part(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

std::string current_messages_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "en-US";
}

std::vector<std::string> desktop_entry_locale_keys(std::string_view locale) {
  std::string_view modifier;
  if (const auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  locale = locale.substr(0, locale.find('.'));
  const auto separator = locale.find_first_of("_-");
  const std::string_view lang = locale.substr(0, separator);
  const std::string_view country =
      separator == std::string_view::npos ? std::string_view{} : locale.substr(separator + 1);
  if (!is_locale_part(lang) || lang == "C" || lang == "POSIX") return {};
  if (!country.empty() && !is_locale_part(country)) return {};
  if (!modifier.empty() && !is_locale_part(modifier)) return {};
  const std::string base(lang);
  std::vector<std::string> keys;
  if (!country.empty() && !modifier.empty())
    keys.push_back(base + "_" + std::string(country) + "@" + std::string(modifier));
  if (!country.empty()) keys.push_back(base + "_" + std::string(country));
  if (!modifier.empty()) keys.push_back(base + "@" + std::string(modifier));
  keys.push_back(base);
  return keys;
}

std::optional<std::string> localized_desktop_name(const std::filesystem::path& desktop_file,
                                                  std::string_view locale) {
  const auto keys = desktop_entry_locale_keys(locale);
  if (keys.empty()) return std::nullopt;
  const auto text = read_small_regular_file(desktop_file);
  if (!text) return std::nullopt;
  const auto names = localized_names(*text);
  for (const auto& key : keys) {
    auto it = names.find(key);
    if (it != names.end() && !it->second.empty()) return utf8::lossy(it->second);
  }
  return std::nullopt;
}

std::optional<std::string> desktop_entry_value(const std::filesystem::path& desktop_file,
                                               std::string_view key) {
  const auto text = read_small_regular_file(desktop_file);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  for_each_entry_key(*text, [&](std::string_view name, std::string_view value) {
    if (!found && name == key) found = unescape(value);
  });
  if (!found || found->empty()) return std::nullopt;
  return utf8::lossy(*found);
}

}  // namespace kelvo::platform
