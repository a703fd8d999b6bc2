/*
 * Turns catalog JSON into a RuntimeCatalog, or into nothing when the text does not read or an
 * address is not https. The field lists drive the reading of each record, and the two map fields
 * go to readers of their own, which call back into the record reader for their values.
 * parse_catalog checks the addresses once the whole document has been read.
 */
#include <array>
#include <string_view>
#include <utility>

#include "kelvo/base/fields.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/runtimes/catalog.h"

namespace kelvo::runtimes {

namespace {

using Cursor = kelvo::JsonCursor;

inline constexpr std::array<std::string_view, 3> kArchiveFormatNames = {"zip", "tarGz", "raw"};

// The three maps of the document keep the last of a repeated key, where a
// record refuses one; `read_value` reads what each key maps to.
template <class Value, class ReadValue>
std::map<std::string, Value> read_last_wins_map(Cursor& cursor, ReadValue&& read_value) {
  if (cursor.peek() != '{') cursor.fail_type("a map");
  std::map<std::string, Value> out;
  // A repeated key replaces the earlier value whole: of two "1.2.0" entries under one runtime the
  // second's platforms stand alone, not merged with the first's.
  cursor.each_member([&](const std::string& key) { out.insert_or_assign(key, read_value()); });
  return out;
}

// Declared ahead of the field lists, which name these readers, while their definitions read
// records that need those lists.
std::map<std::string, PlatformMap> read_versions(Cursor& cursor, const fields::Options& options);
std::map<std::string, RuntimeEntry> read_runtimes(Cursor& cursor, const fields::Options& options);

}  // namespace

KELVO_ENUM_NAMES(ArchiveFormat, kArchiveFormatNames);
KELVO_FIELDS(PlatformArtifact, url, sha256, archive_format, binary_path_in_archive);
KELVO_FIELDS(RuntimeEntry, versions);
KELVO_FIELD_READER(RuntimeEntry, versions, read_versions);
KELVO_FIELDS(RuntimeCatalog, runtimes);
KELVO_FIELD_READER(RuntimeCatalog, runtimes, read_runtimes);

namespace {

template <class T>
T read_record(Cursor& cursor, const fields::Options& options) {
  T out{};
  fields::read_at(cursor, options, out);
  return out;
}

std::map<std::string, PlatformMap> read_versions(Cursor& cursor, const fields::Options& options) {
  return read_last_wins_map<PlatformMap>(cursor, [&] {
    return read_last_wins_map<PlatformArtifact>(
        cursor, [&] { return read_record<PlatformArtifact>(cursor, options); });
  });
}

std::map<std::string, RuntimeEntry> read_runtimes(Cursor& cursor, const fields::Options& options) {
  return read_last_wins_map<RuntimeEntry>(
      cursor, [&] { return read_record<RuntimeEntry>(cursor, options); });
}

// One address without the lowercase prefix rejects the whole catalog, not just its own entry; a
// catalog with no runtimes passes.
bool every_url_is_https(const RuntimeCatalog& catalog) {
  for (const auto& [name, entry] : catalog.runtimes)
    for (const auto& [version, platforms] : entry.versions)
      for (const auto& [key, artifact] : platforms)
        if (!artifact.url.starts_with("https://")) return false;
  return true;
}

}  // namespace

std::optional<RuntimeCatalog> parse_catalog(std::string_view text) {
  // Members the document does not list are for newer readers: skipped.
  constexpr fields::Options kOptions{.unknown_keys = fields::UnknownKeys::Skip};
  auto catalog = fields::read<RuntimeCatalog>(text, kOptions);
  // Callers cannot tell unreadable text from an insecure address: the bundled catalog throws on
  // either, and a fetched one is not cached.
  if (!catalog || !every_url_is_https(*catalog)) return std::nullopt;
  return std::move(*catalog);
}

}  // namespace kelvo::runtimes
