/*
 * Reads desktop entries into plain structs and keeps them between scans, so a file whose stat is
 * unchanged is not parsed again. A scan calls DesktopEntryCache::read for its files and then
 * end_scan, which drops the records it did not touch. The last two functions judge an entry's
 * values: its program and the desktops that show it.
 */
#include "desktop_entry.h"

#include <glib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "kelvo/platform/desktop_entry_file.h"

namespace kelvo::applications {
namespace {

struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};

}  // namespace

std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file,
                                               const std::string& locale) {
  const auto read = platform::DesktopEntryFile::read(file);
  if (!read) return std::nullopt;
  DesktopEntry entry;
  entry.type = read->text("Type").value_or("");
  // An empty Name counts as a missing one.
  if (auto name = read->localized_text("Name", locale); name && !name->empty())
    entry.name = std::move(*name);
  entry.icon = read->text("Icon");
  entry.exec = read->text("Exec");
  entry.try_exec = read->text("TryExec");
  entry.startup_wm_class = read->text("StartupWMClass");
  entry.no_display = read->flag("NoDisplay");
  entry.hidden = read->flag("Hidden");
  entry.only_show_in = read->list("OnlyShowIn");
  entry.not_show_in = read->list("NotShowIn");
  return entry;
}

std::optional<DesktopEntry> DesktopEntryCache::read(const std::filesystem::path& file,
                                                    const std::string& locale,
                                                    const struct stat* status) {
  // Without a stat there is no stamp to compare, so the records are neither used nor changed.
  if (status == nullptr) return read_desktop_entry(file, locale);
  const struct stat& info = *status;
  const Stamp stamp{info.st_dev, info.st_ino, info.st_size,
                    info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
                    info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
  // A new path gets a blank record, whose `trusted` is false and so forces a read. A failed read
  // is kept too, as an empty entry.
  Record& record = records_[file.string()];
  // The locale counts because the stored name is localised.
  if (!record.trusted || record.stamp != stamp || record.locale != locale) {
    record.entry = read_desktop_entry(file, locale);
    record.stamp = stamp;
    record.locale = locale;
    // A file written in the last moments may be written again within the
    // same timestamp tick and keep its stamp: such a read is not reused.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // For a file changed at second 100, a read at 102 is not trusted and one at 103 is.
    record.trusted = now.tv_sec - std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec) > 2;
  }
  record.read_this_scan = true;
  return record.entry;
}

void DesktopEntryCache::end_scan() {
  // Erasing must come before the flags are cleared, or all records would go.
  std::erase_if(records_, [](const auto& item) { return !item.second.read_this_scan; });
  for (auto& [path, record] : records_) record.read_this_scan = false;
}

std::optional<std::string> exec_program(const std::string& exec) {
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return std::nullopt;
  // Owned only after a successful parse. For "/opt/my app/run" in quotes followed by %U, the
  // result is the path without quotes.
  std::unique_ptr<gchar*, StrvFree> owned(argv);
  if (argc < 1) return std::nullopt;
  return std::string(argv[0]);
}

bool shown_in_desktops(const DesktopEntry& entry, const std::vector<std::string>& desktops) {
  auto names_one = [&desktops](const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [&desktops](const std::string& name) {
      return std::find(desktops.begin(), desktops.end(), name) != desktops.end();
    });
  };
  // An empty OnlyShowIn restricts nothing. A desktop named in both lists hides the entry.
  if (!entry.only_show_in.empty() && !names_one(entry.only_show_in)) return false;
  return !names_one(entry.not_show_in);
}

}  // namespace kelvo::applications
