#pragma once
// kelvo_contains(text, needle): whether the text, lower-cased by full Unicode
// lower-casing, holds the needle (a query already lower-cased) as a literal
// substring. It answers as LIKE '%needle%' ESCAPE '\' on the lowered text
// would, every wildcard of the needle escaped, without building the lowered
// text or the pattern for each row.

#include <sqlite3.h>

namespace kelvo::storage::browser_files {

int register_text_contains(sqlite3* db);

}  // namespace kelvo::storage::browser_files
