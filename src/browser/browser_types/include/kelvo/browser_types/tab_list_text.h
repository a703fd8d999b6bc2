#pragma once
// A companion's tab list read straight from the text of its message, in the
// pass that reads the message, without building the value tree first: the
// same tabs, and the same refusal texts, that read_tab_list gives for the
// list parsed. Invalid JSON throws JsonReadFailure as parsing would (the
// message is unreadable); a list the records refuse comes back as the text
// of its first fault.

#include <string>
#include <vector>

#include "kelvo/base/expected.h"
#include "kelvo/base/json_cursor.h"
#include "kelvo/browser_types/records.h"

namespace kelvo::browser_types {

// Reads the value at the cursor; nesting is bounded by the cursor's limit,
// as the message's parse bounds it.
Expected<std::vector<Tab>, std::string> read_tab_list_at(JsonCursor& cursor);

}  // namespace kelvo::browser_types
