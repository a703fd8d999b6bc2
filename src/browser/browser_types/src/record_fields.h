#pragma once
// How the tab records are read and written, shared by the reader of parsed
// values, the reader of message text and the writer, so that all keep one set
// of keys and names.

#include <string_view>

#include "kelvo/base/fields.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_types {

KELVO_FIELDS(Tab, id, browser, window_id, index, title, url, favicon_url, is_active, is_pinned,
             is_audible, group_name);
KELVO_FIELDS_UNKNOWN_KEYS(Tab, Skip);
KELVO_FIELD_OMITTED_WHEN_ABSENT(Tab, favicon_url);
KELVO_FIELD_OMITTED_WHEN_ABSENT(Tab, group_name);

// A list that is not a JSON array.
inline constexpr std::string_view kNotAList = "invalid type: expected an array";

}  // namespace kelvo::browser_types
