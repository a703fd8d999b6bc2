/*
 * Loads a desktop entry file with GLib's key file parser and answers lookups in its main group.
 * read() fetches the bytes under a size limit, parses them and returns an object only when that
 * group exists; the object owns the parsed file. The lookups copy GLib's strings into standard
 * ones and free the originals.
 */
#include "kelvo/platform/desktop_entry_file.h"

#include <glib.h>

#include "kelvo/base/small_file.h"

namespace kelvo::platform {
namespace {

constexpr const char* kGroup = "Desktop Entry";

struct StringFree {
  void operator()(gchar* text) const { g_free(text); }
};
struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};

// Takes ownership of value. Null becomes nullopt, while an empty string stays a present, empty
// value.
std::optional<std::string> owned_text(gchar* value) {
  std::unique_ptr<gchar, StringFree> owned(value);
  if (!owned) return std::nullopt;
  return std::string(owned.get());
}

}  // namespace

void DesktopEntryFile::KeyFileFree::operator()(_GKeyFile* file) const { g_key_file_free(file); }

std::optional<DesktopEntryFile> DesktopEntryFile::read(const std::filesystem::path& file) {
  const auto data =
      read_small_file(file, {.regular_only = true, .max_bytes = kMaxDesktopEntryBytes});
  if (!data) return std::nullopt;
  std::unique_ptr<GKeyFile, KeyFileFree> key_file(g_key_file_new());
  // Without G_KEY_FILE_KEEP_TRANSLATIONS GLib keeps only translations for the process's own
  // languages, and lookups for another locale would miss.
  if (!g_key_file_load_from_data(key_file.get(), data->data(), data->size(),
                                 G_KEY_FILE_KEEP_TRANSLATIONS, nullptr) ||
      !g_key_file_has_group(key_file.get(), kGroup))
    return std::nullopt;
  return DesktopEntryFile(std::move(key_file));
}

std::optional<std::string> DesktopEntryFile::text(const char* key) const {
  return owned_text(g_key_file_get_string(file_.get(), kGroup, key, nullptr));
}

std::optional<std::string> DesktopEntryFile::localized_text(const char* key,
                                                            const std::string& locale) const {
  // A null locale makes GLib use the process's current one.
  return owned_text(g_key_file_get_locale_string(
      file_.get(), kGroup, key, locale.empty() ? nullptr : locale.c_str(), nullptr));
}

bool DesktopEntryFile::flag(const char* key) const {
  GError* error = nullptr;
  // A missing key and a value that is no boolean both set error, and both read as false.
  const bool value = g_key_file_get_boolean(file_.get(), kGroup, key, &error);
  if (error) g_error_free(error);
  return value && !error;
}

std::vector<std::string> DesktopEntryFile::list(const char* key) const {
  gsize length = 0;
  std::unique_ptr<gchar*, StrvFree> values(
      g_key_file_get_string_list(file_.get(), kGroup, key, &length, nullptr));
  std::vector<std::string> out;
  // A failed lookup gives a null array and so an empty list.
  for (gsize i = 0; values && i < length; ++i) out.emplace_back(values.get()[i]);
  return out;
}

}  // namespace kelvo::platform
