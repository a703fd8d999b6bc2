#include "desktop_entry.h"

#include <glib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace kelvo::applications {
namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct StringFree {
  void operator()(gchar* text) const { g_free(text); }
};
struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};

std::optional<std::string> text(GKeyFile* file, const char* key) {
  std::unique_ptr<gchar, StringFree> value(g_key_file_get_string(file, kGroup, key, nullptr));
  if (!value) return std::nullopt;
  return std::string(value.get());
}

bool flag(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const bool value = g_key_file_get_boolean(file, kGroup, key, &error);
  if (error) g_error_free(error);
  return value && !error;
}

std::vector<std::string> list(GKeyFile* file, const char* key) {
  gsize length = 0;
  std::unique_ptr<gchar*, StrvFree> values(
      g_key_file_get_string_list(file, kGroup, key, &length, nullptr));
  std::vector<std::string> out;
  for (gsize i = 0; values && i < length; ++i) out.emplace_back(values.get()[i]);
  return out;
}

}  // namespace

std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file,
                                               const std::string& locale) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size > kMaxDesktopEntryBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<GKeyFile, KeyFileFree> key_file(g_key_file_new());
  if (!g_key_file_load_from_data(key_file.get(), data.data(), data.size(),
                                 G_KEY_FILE_KEEP_TRANSLATIONS, nullptr) ||
      !g_key_file_has_group(key_file.get(), kGroup))
    return std::nullopt;
  DesktopEntry entry;
  entry.type = text(key_file.get(), "Type").value_or("");
  std::unique_ptr<gchar, StringFree> name(g_key_file_get_locale_string(
      key_file.get(), kGroup, "Name", locale.empty() ? nullptr : locale.c_str(), nullptr));
  if (name && *name) entry.name = std::string(name.get());
  entry.icon = text(key_file.get(), "Icon");
  entry.exec = text(key_file.get(), "Exec");
  entry.try_exec = text(key_file.get(), "TryExec");
  entry.no_display = flag(key_file.get(), "NoDisplay");
  entry.hidden = flag(key_file.get(), "Hidden");
  entry.only_show_in = list(key_file.get(), "OnlyShowIn");
  entry.not_show_in = list(key_file.get(), "NotShowIn");
  return entry;
}

std::optional<DesktopEntry> DesktopEntryCache::read(const std::filesystem::path& file,
                                                    const std::string& locale) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return read_desktop_entry(file, locale);
  const Stamp stamp{info.st_dev, info.st_ino, info.st_size,
                    info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
                    info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
  Record& record = records_[file.string()];
  if (!record.trusted || record.stamp != stamp || record.locale != locale) {
    record.entry = read_desktop_entry(file, locale);
    record.stamp = stamp;
    record.locale = locale;
    // A file written in the last moments may be written again within the
    // same timestamp tick and keep its stamp: such a read is not reused.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    record.trusted = now.tv_sec - std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec) > 2;
  }
  record.read_this_scan = true;
  return record.entry;
}

void DesktopEntryCache::end_scan() {
  std::erase_if(records_, [](const auto& item) { return !item.second.read_this_scan; });
  for (auto& [path, record] : records_) record.read_this_scan = false;
}

std::optional<std::string> exec_program(const std::string& exec) {
  gint argc = 0;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return std::nullopt;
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
  if (!entry.only_show_in.empty() && !names_one(entry.only_show_in)) return false;
  return !names_one(entry.not_show_in);
}

}  // namespace kelvo::applications
