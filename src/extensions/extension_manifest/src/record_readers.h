#pragma once
// The record readers over the cursor, shared by the files that read the
// records holding them, and the writers' null-for-absent helper.

#include <optional>

#include "kelvo/base/json.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/base/json_record.h"
#include "kelvo/extension_manifest/manifest.h"

namespace kelvo::extension_manifest::detail {

using Cursor = kelvo::JsonCursor;
using json_record::optional_list;
using json_record::read_enum;
using json_record::read_list;
using json_record::read_optional;
using json_record::read_record;
using json_record::read_texts;

DropdownOption read_dropdown_option(Cursor& cursor);
CommandArgument read_argument(Cursor& cursor);
PreferenceDeclaration read_preference(Cursor& cursor);
ManifestAction read_action(Cursor& cursor);
icons::ManifestIcon read_icon(Cursor& cursor);
ExtensionCommand read_command(Cursor& cursor);
ManifestWebProvider read_web_provider(Cursor& cursor, std::string_view record_name);
ManifestAiProvider read_ai_provider(Cursor& cursor);
ManifestFileSearchProvider read_file_search_provider(Cursor& cursor);

// Runs `read` over the whole text, which must hold nothing after the value.
template <class Read>
auto read_document(std::string_view text, bool with_position, Read&& read)
    -> Expected<decltype(read(std::declval<Cursor&>())), ReadError> {
  Cursor cursor(text, with_position);
  try {
    if (cursor.peek() == '\0') cursor.fail("EOF while parsing a value");
    auto value = read(cursor);
    cursor.expect_end();
    return value;
  } catch (const JsonReadFailure& failure) {
    return Unexpected(ReadError{failure.what()});
  }
}

template <class T>
kelvo::Json or_null(const std::optional<T>& value) {
  return value ? kelvo::Json(*value) : kelvo::Json(nullptr);
}

}  // namespace kelvo::extension_manifest::detail
