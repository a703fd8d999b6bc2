/*
 * Turns the desktop entries on disk into the applications the index holds. The folders, program
 * path and locale come from environment variables. AppScanner walks the default roots before the
 * extra ones, and that order matters because the first readable entry of a desktop id decides for
 * the id. The listing then drops entries that are hidden, meant for other desktops or without an
 * installed program, and adds icon and program name to the rest. The scanner and the program
 * lookup live for one listing, while the entry cache belongs to the caller and may be null.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app_icon_cache.h"
#include "desktop_entry.h"
#include "kelvo/applications/scan.h"
#include "kelvo/base/ascii.h"
#include "kelvo/base/log.h"
#include "kelvo/base/utf8.h"
#include "kelvo/platform/icon_theme.h"
#include "listing.h"

namespace kelvo::applications {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxDepth = 3;
constexpr std::string_view kSuffix = ".desktop";

// A variable that is set but empty counts as unset and gives the fallback.
std::string variable(const std::map<std::string, std::string>& variables, const std::string& name,
                     std::string fallback = {}) {
  const auto it = variables.find(name);
  return it == variables.end() || it->second.empty() ? fallback : it->second;
}

bool is_dir(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

struct FoundEntry {
  fs::path path;
  std::string desktop_id;
};

// One walk over the roots: each folder read once, linked folders never
// followed, entries down to three folders below a root.
class AppScanner {
 public:
  void scan_root(const fs::path& root) { walk(root, root, 0); }
  // Empties the scanner; the entries come in the order the roots were scanned.
  std::vector<FoundEntry> take() { return std::move(found_); }

 private:
  void walk(const fs::path& root, const fs::path& folder, int depth) {
    // A root has depth 0, so root/a/b/c is still read and root/a/b/c/d is not.
    if (depth > kMaxDepth) return;
    std::error_code error;
    // The canonical path is the key, so a folder reached through two roots, or through a linked
    // root, is read once, under the root that came first. A folder that does not resolve is keyed
    // by its path as given.
    fs::path canonical = fs::canonical(folder, error);
    if (error) canonical = folder;
    if (!visited_.insert(canonical.string()).second) return;
    fs::directory_iterator it(folder, error);
    if (error) {
      std::error_code missing;
      // A default root that does not exist is ordinary and passes silently; a root that exists but
      // cannot be read is logged. Folders further down are skipped without a message.
      if (depth == 0 && fs::exists(folder, missing))
        log_info("application", "Error scanning \"" + folder.string() + "\": " + error.message());
      return;
    }
    for (fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      std::error_code type_error;
      const auto status = it->symlink_status(type_error);
      // The strict size test leaves out a file named just ".desktop", which would have an empty
      // stem.
      if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) {
        // Linked entries count (Flatpak exports are links); folders named so
        // do not, which the listing tells by the stat it takes anyway.
        record(root, path);
        continue;
      }
      // Skipping linked folders keeps the walk inside the root. An entry whose type cannot be read
      // is not descended into either.
      if (!type_error && fs::is_symlink(status)) continue;
      if (!type_error && fs::is_directory(status)) walk(root, path, depth + 1);
    }
  }

  void record(const fs::path& root, const fs::path& path) {
    const std::string text = path.string();
    if (!utf8::is_valid(text) || !seen_.insert(text).second) return;
    // The id is the path below the root with "/" turned into "-": kde/foo.desktop gives
    // "kde-foo.desktop". Entries at the same relative path in two roots thus share an id, which
    // lets a user's entry override a system one.
    std::string id = path.lexically_relative(root).string();
    std::replace(id.begin(), id.end(), '/', '-');
    found_.push_back({path, std::move(id)});
  }

  std::vector<FoundEntry> found_;
  std::unordered_set<std::string> seen_;
  std::unordered_set<std::string> visited_;
};

// stat follows links, so a link to an executable counts; the regular file test keeps out folders,
// which often carry the execute bit too.
bool is_executable_file(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

bool program_found(const std::string& program, const std::vector<fs::path>& search_path) {
  // A name with a slash is tested as it stands; a bare name is tried in the folders of the search
  // path.
  if (program.find('/') != std::string::npos) return is_executable_file(program);
  return std::any_of(search_path.begin(), search_path.end(),
                     [&program](const fs::path& dir) { return is_executable_file(dir / program); });
}

// Many entries name the same programs; one scan looks each up once.
class ProgramLookup {
 public:
  explicit ProgramLookup(const std::vector<fs::path>& search_path) : search_path_(search_path) {}
  bool found(const std::string& program) {
    // `false` is a placeholder that the next line overwrites on first lookup; a repeated name
    // returns the stored answer without touching the disk.
    const auto [it, inserted] = found_.try_emplace(program, false);
    if (inserted) it->second = program_found(program, search_path_);
    return it->second;
  }

 private:
  // Held by reference: the vector has to outlive the lookup.
  const std::vector<fs::path>& search_path_;
  std::unordered_map<std::string, bool> found_;
};

// The modification time as std::filesystem::last_write_time gives it from
// the same stat, none where it would fail.
SourceTime source_time_of(const struct stat& info) {
  using namespace std::chrono;
  // Nanoseconds are counted in 64 bits here, which hold about 9.2 billion seconds; a later time
  // would overflow in the sum below.
  if (info.st_mtim.tv_sec >= nanoseconds::max().count() / 1'000'000'000) return std::nullopt;
  const sys_time<nanoseconds> modified{seconds(info.st_mtim.tv_sec) +
                                       nanoseconds(info.st_mtim.tv_nsec)};
  return file_clock::from_sys(modified);
}

// The lower-case file name of the started program: /opt/Foo/Foo gives "foo". icon_for_path lowers
// its argument in the same way, so the two meet.
std::optional<std::string> exe_name_of(const DesktopEntry& entry) {
  if (!entry.exec) return std::nullopt;
  auto program = exec_program(*entry.exec);
  if (!program) return std::nullopt;
  std::string base = fs::path(*program).filename().string();
  if (base.empty()) return std::nullopt;
  return ascii::lower(base);
}

}  // namespace

ScanEnvironment ScanEnvironment::from_variables(const std::map<std::string, std::string>& variables,
                                                fs::path icon_cache) {
  ScanEnvironment env;
  env.home = variable(variables, "HOME");
  const std::string home = env.home.string();
  // Stays empty when neither XDG_DATA_HOME nor HOME is set; the steps below test for that, so no
  // folder relative to the working directory gets in.
  env.data_home = variable(variables, "XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share");
  for (const auto& dir :
       ascii::split(variable(variables, "XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
    env.data_dirs.emplace_back(dir);
  if (!env.data_home.empty())
    env.flatpak_and_snap.push_back(env.data_home / "flatpak/exports/share/applications");
  env.flatpak_and_snap.emplace_back("/var/lib/flatpak/exports/share/applications");
  env.flatpak_and_snap.emplace_back("/var/lib/snapd/desktop/applications");
  env.current_desktops = ascii::split(variable(variables, "XDG_CURRENT_DESKTOP"), ':');
  for (const auto& dir :
       ascii::split(variable(variables, "PATH", "/usr/local/bin:/usr/bin:/bin"), ':'))
    env.program_path.emplace_back(dir);
  // The first non-empty of LC_ALL, LC_MESSAGES and LANG wins, in that order.
  env.locale = variable(variables, "LC_ALL",
                        variable(variables, "LC_MESSAGES", variable(variables, "LANG")));
  env.icon_cache = std::move(icon_cache);
  if (!home.empty()) env.icon_base_dirs.push_back(env.home / ".icons");
  if (!env.data_home.empty()) env.icon_base_dirs.push_back(env.data_home / "icons");
  // Follows the user's own icon folders, so these come before the system ones in the list.
  for (const auto& dir : env.data_dirs) env.icon_base_dirs.push_back(dir / "icons");
  env.pixmap_dirs.emplace_back("/usr/share/pixmaps");
  return env;
}

// The order is a ranking: the user's folder, then the system data folders, then Flatpak and Snap.
// An earlier root wins when two hold the same desktop id.
std::vector<fs::path> default_app_scan_paths(const ScanEnvironment& env) {
  std::vector<fs::path> roots;
  if (!env.data_home.empty()) roots.push_back(env.data_home / "applications");
  for (const auto& dir : env.data_dirs) roots.push_back(dir / "applications");
  for (const auto& dir : env.flatpak_and_snap)
    if (is_dir(dir)) roots.push_back(dir);
  return roots;
}

std::vector<ListedApplication> list_application_entries(const ScanEnvironment& env,
                                                        const std::vector<fs::path>& extra_folders,
                                                        DesktopEntryCache* cache) {
  AppScanner scanner;
  for (const auto& root : default_app_scan_paths(env)) scanner.scan_root(root);
  for (const auto& root : extra_folders) scanner.scan_root(root);

  const platform::IconTheme theme(platform::IconThemeRoots{env.icon_base_dirs, env.pixmap_dirs},
                                  env.icon_theme);
  // Shared by the TryExec and Exec tests below, so a program named in both is looked up once.
  ProgramLookup programs(env.program_path);
  std::unordered_set<std::string> claimed;
  std::vector<ListedApplication> out;
  for (const auto& found : scanner.take()) {
    // Tested before any disk access, so an overridden entry costs no stat or read.
    if (claimed.contains(found.desktop_id)) continue;
    // One stat follows a linked entry and serves the folder test, the cache and the icon's time.
    struct stat info;
    const bool have_status = ::stat(found.path.c_str(), &info) == 0;
    if (have_status && S_ISDIR(info.st_mode)) continue;
    // The cache receives the stat already taken, or null when it failed; without a cache the file
    // is parsed on every listing.
    const auto entry = cache ? cache->read(found.path, env.locale, have_status ? &info : nullptr)
                             : read_desktop_entry(found.path, env.locale);
    if (!entry) continue;  // not an entry at all: it claims no id
    claimed.insert(found.desktop_id);
    // The first entry of an id decides, so a user's Hidden=true hides the system one.
    if (entry->type != "Application" || entry->hidden || entry->no_display ||
        !shown_in_desktops(*entry, env.current_desktops))
      continue;
    // TryExec is an extra condition: when present, its program has to be found as well as the one
    // in Exec.
    if (entry->try_exec && !programs.found(*entry->try_exec)) continue;
    // An entry whose program is not installed cannot start; GIO hides it too.
    if (entry->exec) {
      const auto program = exec_program(*entry->exec);
      if (!program || !programs.found(*program)) continue;
    }

    const std::string path = found.path.string();
    std::string stem = found.path.filename().string();
    // Cannot underflow, since the scanner records only names longer than the suffix: "foo.desktop"
    // becomes "foo".
    stem.resize(stem.size() - kSuffix.size());
    search::Application app;
    app.id = search::build_app_id(stem, path);
    app.name = entry->name.value_or(stem);
    app.path = path;
    app.icon =
        extract_app_icon(path, entry->icon, have_status ? source_time_of(info) : std::nullopt,
                         theme, env.icon_cache);
    app.bundle_id = found.desktop_id;
    app.exe_name = exe_name_of(*entry);
    out.push_back({std::move(app), entry->startup_wm_class});
  }
  // Comes after the last read, once the whole scan has gone through the cache.
  if (cache) cache->end_scan();
  return out;
}

// The same listing without the window classes, in the same order.
std::vector<search::Application> list_applications(const ScanEnvironment& env,
                                                   const std::vector<fs::path>& extra_folders,
                                                   DesktopEntryCache* cache) {
  std::vector<search::Application> out;
  for (auto& listed : list_application_entries(env, extra_folders, cache))
    out.push_back(std::move(listed.app));
  return out;
}

}  // namespace kelvo::applications
