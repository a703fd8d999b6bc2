#include "record_fields.h"

#include "kelvo/base/field_writer.h"

namespace kelvo::extension_manifest {

namespace {

// Both lists hold one type, which each names its own way in a type message.
std::vector<ManifestWebProvider> read_web_providers(detail::Cursor& cursor,
                                                    const fields::Options& options,
                                                    std::string_view record_name) {
  std::vector<ManifestWebProvider> out;
  if (cursor.peek() != '[') cursor.fail_type("a sequence");
  cursor.each_element([&] {
    if (cursor.peek() != '{') cursor.fail_type(record_name);
    fields::read_at(cursor, options, out.emplace_back());
  });
  return out;
}

}  // namespace

namespace detail {

std::vector<ManifestWebProvider> read_web_search_engines(Cursor& cursor,
                                                         const fields::Options& options) {
  return read_web_providers(cursor, options, "struct ManifestWebSearchEngine");
}

std::vector<ManifestWebProvider> read_web_readers(Cursor& cursor, const fields::Options& options) {
  return read_web_providers(cursor, options, "struct ManifestWebReader");
}

}  // namespace detail

KELVO_FIELDS_TO_JSON(ManifestWebProvider);
KELVO_FIELDS_TO_JSON(ManifestAiModel);
KELVO_FIELDS_TO_JSON(ManifestAiProvider);
KELVO_FIELDS_TO_JSON(ManifestFileSearchProvider);

}  // namespace kelvo::extension_manifest
