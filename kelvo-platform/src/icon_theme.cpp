/*
 * Finds the file for an icon name and size in the installed icon themes. Constructing an IconTheme
 * walks the Inherits lists once and fixes the order of themes to search, with hicolor last. A
 * lookup goes through that chain, then the pixmap folders, and returns the first hit, so a near
 * size in an earlier theme beats an exact one in a later theme. Parsed themes and folder listings
 * are cached under one mutex for the object's life; files or themes added after they were cached
 * are not noticed.
 */
#include "kelvo/platform/icon_theme.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/base/ascii.h"

namespace kelvo::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFallbackTheme = "hicolor";
// Bounds for hostile theme files: a longer index.theme or line is not a theme.
constexpr std::uintmax_t kMaxIndexBytes = 1 << 20;
constexpr std::size_t kMaxInheritDepth = 32;
constexpr std::array<std::string_view, 2> kExtensions = {".png", ".svg"};

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string home_dir() { return env_or("HOME", ""); }

constexpr std::string_view kBlanks = " \t";

// The whole text must be a number: "48" gives 48, while "48px", "+48", an empty string or an
// overflowing value gives the fallback.
int to_int(const std::string& text, int fallback) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// Key=value groups of an ini-style file; the first of duplicate keys wins.
using IniGroups = std::map<std::string, std::map<std::string, std::string>>;

std::optional<IniGroups> read_ini(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > kMaxIndexBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  IniGroups groups;
  std::map<std::string, std::string>* group = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      // A header without a closing bracket clears the group, so the keys after it are dropped
      // instead of landing in the previous group. A repeated header continues its earlier group;
      // std::map keeps the pointer valid as more groups are added.
      group = close == std::string::npos ? nullptr : &groups[line.substr(1, close - 1)];
      continue;
    }
    const auto equals = line.find('=');
    if (!group || equals == std::string::npos) continue;
    const std::string_view key = ascii::trim(std::string_view(line).substr(0, equals), kBlanks);
    if (key.empty()) continue;
    // emplace leaves an existing key alone, which is what makes the first duplicate win.
    group->emplace(std::string(key),
                   std::string(ascii::trim(std::string_view(line).substr(equals + 1), kBlanks)));
  }
  return groups;
}

enum class DirType { Fixed, Scalable, Threshold };

// One subdirectory of a theme and the sizes it serves. The defaults stand for keys missing from
// its group; min_size and max_size are filled from Size by parse_theme.
struct ThemeDir {
  std::string name;
  int size = 0;
  int scale = 1;
  int min_size = 0;
  int max_size = 0;
  int threshold = 2;
  DirType type = DirType::Threshold;

  // Compares without `scale`, which is sound because parse_theme keeps only directories of scale
  // 1. With size 48 and threshold 2, sizes 46 to 50 match.
  bool matches(int wanted) const {
    switch (type) {
      case DirType::Fixed:
        return size == wanted;
      case DirType::Scalable:
        return min_size <= wanted && wanted <= max_size;
      case DirType::Threshold:
        return size - threshold <= wanted && wanted <= size + threshold;
    }
    return false;
  }

  int distance(int wanted) const {
    switch (type) {
      case DirType::Fixed:
        return std::abs(size * scale - wanted);
      case DirType::Scalable:
        if (wanted < min_size * scale) return min_size * scale - wanted;
        if (wanted > max_size * scale) return wanted - max_size * scale;
        return 0;
      case DirType::Threshold:
        // The window decides whether there is a distance, but it is measured from min_size or
        // max_size, which default to Size. For size 48 and threshold 2, a wanted 40 is below 46
        // and gives 48 - 40 = 8.
        if (wanted < (size - threshold) * scale) return min_size * scale - wanted;
        if (wanted > (size + threshold) * scale) return wanted - max_size * scale;
        return 0;
    }
    return 0;
  }
};

struct Theme {
  std::vector<std::string> inherits;
  std::vector<ThemeDir> dirs;
};

// Without an "Icon Theme" group this is no theme at all. Without "Directories" it still is one,
// with no icons of its own but with parents to inherit from.
std::optional<Theme> parse_theme(const IniGroups& groups) {
  const auto main = groups.find("Icon Theme");
  if (main == groups.end()) return std::nullopt;
  Theme theme;
  const auto& keys = main->second;
  if (auto it = keys.find("Inherits"); it != keys.end())
    theme.inherits = ascii::split(it->second, ',', kBlanks);
  const auto directories = keys.find("Directories");
  if (directories == keys.end()) return theme;
  // Directories keep their listed order, which later settles ties between equally distant sizes. A
  // listed name without its own group is skipped.
  for (auto& name : ascii::split(directories->second, ',', kBlanks)) {
    const auto group = groups.find(name);
    if (group == groups.end()) continue;
    const auto& g = group->second;
    auto get = [&g](const char* key) -> const std::string* {
      const auto it = g.find(key);
      return it == g.end() ? nullptr : &it->second;
    };
    const std::string* size = get("Size");
    if (!size || to_int(*size, -1) <= 0) continue;  // Size is required
    ThemeDir dir;
    dir.name = std::move(name);
    dir.size = to_int(*size, 0);
    if (const auto* v = get("Scale")) dir.scale = std::max(1, to_int(*v, 1));
    if (const auto* v = get("Type")) {
      // A missing or unknown Type leaves the default, Threshold.
      if (*v == "Fixed") dir.type = DirType::Fixed;
      if (*v == "Scalable") dir.type = DirType::Scalable;
    }
    // Both a missing and an unparsable bound fall back to Size, so a Scalable directory without
    // bounds matches just its own size.
    dir.min_size = get("MinSize") ? to_int(*get("MinSize"), dir.size) : dir.size;
    dir.max_size = get("MaxSize") ? to_int(*get("MaxSize"), dir.size) : dir.size;
    if (const auto* v = get("Threshold")) dir.threshold = to_int(*v, 2);
    if (dir.scale != 1) continue;  // we draw at scale 1
    theme.dirs.push_back(std::move(dir));
  }
  return theme;
}

// The extension check is case-sensitive. is_regular_file follows symbolic links, so a link to a
// regular file counts; a file system error reads as false.
bool is_icon_file(const fs::path& path) {
  const auto ext = path.extension().string();
  if (ext != ".png" && ext != ".svg") return false;
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Names are joined onto folder paths, so a slash or ".." would lead out of the folder. It guards
// names from settings, from Inherits and from callers alike.
bool plain_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// The order of base_dirs is the search priority: the user's own folders come before the system's.
// With HOME unset, .icons is left out, and the data home is used only if XDG_DATA_HOME names it.
IconThemeRoots IconThemeRoots::from_environment() {
  IconThemeRoots roots;
  const std::string home = home_dir();
  if (!home.empty()) roots.base_dirs.push_back(fs::path(home) / ".icons");
  const std::string data_home =
      env_or("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share");
  if (!data_home.empty()) roots.base_dirs.push_back(fs::path(data_home) / "icons");
  for (const auto& dir :
       ascii::split(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':', kBlanks))
    roots.base_dirs.push_back(fs::path(dir) / "icons");
  roots.pixmap_dirs.push_back("/usr/share/pixmaps");
  return roots;
}

// The GTK 3 settings are asked first; a missing file, group or key, or a name that is not plain,
// moves on to GTK 4. An empty result makes IconTheme search hicolor alone.
std::string user_icon_theme_name() {
  const std::string home = home_dir();
  const std::string config =
      env_or("XDG_CONFIG_HOME", home.empty() ? std::string() : home + "/.config");
  if (config.empty()) return {};
  for (const char* version : {"gtk-3.0", "gtk-4.0"}) {
    const auto groups = read_ini(fs::path(config) / version / "settings.ini");
    if (!groups) continue;
    const auto settings = groups->find("Settings");
    if (settings == groups->end()) continue;
    const auto it = settings->second.find("gtk-icon-theme-name");
    if (it != settings->second.end() && plain_name(it->second)) return it->second;
  }
  return {};
}

// The helpers here fill the caches but take no lock: the caller must hold `mutex`, and locking it
// again inside them would deadlock. References they return stay valid as caches grow, because
// std::unordered_map does not move its elements on a rehash.
struct IconTheme::Impl {
  IconThemeRoots roots;
  std::vector<std::string> chain;  // the user's theme, its ancestors, then hicolor

  mutable std::mutex mutex;
  mutable std::unordered_map<std::string, std::optional<Theme>> themes;
  mutable std::unordered_map<std::string, std::unordered_set<std::string>> listings;

  const std::optional<Theme>& theme(const std::string& name) const {
    if (auto it = themes.find(name); it != themes.end()) return it->second;
    std::optional<Theme> found;
    for (const auto& base : roots.base_dirs) {
      if (auto groups = read_ini(base / name / "index.theme")) {
        found = parse_theme(*groups);
        // The first base folder with a readable index.theme decides, even if it does not parse as
        // a theme. Failures are cached as well, so a missing theme is searched for only once.
        break;
      }
    }
    return themes.emplace(name, std::move(found)).first->second;
  }

  // File names in `folder`, read once.
  const std::unordered_set<std::string>& listing(const fs::path& folder) const {
    const std::string key = folder.string();
    if (auto it = listings.find(key); it != listings.end()) return it->second;
    std::unordered_set<std::string> names;
    std::error_code error;
    // A missing or unreadable folder gives an empty set, which is cached like any other.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      names.insert(it->path().filename().string());
    return listings.emplace(key, std::move(names)).first->second;
  }

  std::optional<fs::path> file_in(const fs::path& folder, std::string_view name) const {
    const auto& names = listing(folder);
    for (const auto ext : kExtensions) {
      std::string file = std::string(name) + std::string(ext);
      // The cached listing spares a file system query for absent names; a listed file is still
      // checked on disk, since it may have gone since. For the same name, .png is preferred over
      // .svg.
      if (names.contains(file) && is_icon_file(folder / file)) return folder / file;
    }
    return std::nullopt;
  }

  std::optional<fs::path> in_theme(const std::string& theme_name, std::string_view name,
                                   int size) const {
    const auto& theme = this->theme(theme_name);
    if (!theme) return std::nullopt;
    std::optional<fs::path> closest;
    int best = std::numeric_limits<int>::max();
    for (const auto& dir : theme->dirs) {
      const bool exact = dir.matches(size);
      const int distance = exact ? 0 : dir.distance(size);
      // Skips directories that could not improve on the best hit so far. For a wanted 32 with
      // Fixed directories 48 and 24, the first hit has distance 16 and is replaced by the second
      // with 8; on a tie the earlier directory stays.
      if (!exact && distance >= best) continue;
      // All base folders are tried, not just the one that supplied index.theme, so icons for a
      // theme can be spread over several.
      for (const auto& base : roots.base_dirs) {
        auto found = file_in(base / theme_name / dir.name, name);
        if (!found) continue;
        if (exact) return found;
        closest = std::move(found);
        best = distance;
        break;
      }
    }
    return closest;
  }
};

IconTheme::IconTheme(IconThemeRoots roots, std::string theme) : impl_(std::make_unique<Impl>()) {
  impl_->roots = std::move(roots);
  // Impl::theme expects the lock to be held, even though no other thread can know this object yet.
  std::lock_guard lock(impl_->mutex);
  // Depth-first over Inherits as the specification walks it; a theme seen
  // before is not walked again, which also cuts loops.
  std::set<std::string> seen;
  std::vector<std::pair<std::string, std::size_t>> stack;
  if (plain_name(theme) && theme != kFallbackTheme) stack.emplace_back(theme, 0);
  std::vector<std::string> order;
  while (!stack.empty()) {
    // Copied, not referenced, because pop_back destroys the element.
    auto [name, depth] = stack.back();
    stack.pop_back();
    if (name == kFallbackTheme || !seen.insert(name).second) continue;
    const auto& parsed = impl_->theme(name);
    if (!parsed) continue;
    order.push_back(name);
    // The theme at the depth limit still joins the chain; only its parents are left out.
    if (depth >= kMaxInheritDepth) continue;
    // Pushed in reverse so that the first parent is popped first: for Inherits=B,C the chain gets
    // B and B's ancestors before C.
    for (auto it = parsed->inherits.rbegin(); it != parsed->inherits.rend(); ++it)
      if (plain_name(*it)) stack.emplace_back(*it, depth + 1);
  }
  // hicolor is skipped during the walk and added here, so it stands exactly once, at the end, even
  // when a theme inherits it earlier.
  order.emplace_back(kFallbackTheme);
  impl_->chain = std::move(order);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
IconTheme::~IconTheme() = default;

std::optional<fs::path> IconTheme::lookup(std::string_view name, int size) const {
  if (name.empty()) return std::nullopt;
  // An absolute path bypasses themes and size: it is returned as it is when it names an existing
  // .png or .svg file. Other names are given without an extension, which file_in appends.
  if (name.front() == '/') {
    const fs::path path(name);
    if (is_icon_file(path)) return path;
    return std::nullopt;
  }
  if (!plain_name(name)) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  for (const auto& theme : impl_->chain)
    if (auto found = impl_->in_theme(theme, name, size)) return found;
  for (const auto& folder : impl_->roots.pixmap_dirs)
    if (auto found = impl_->file_in(folder, name)) return found;
  return std::nullopt;
}

}  // namespace kelvo::platform
