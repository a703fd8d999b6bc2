#include "text_contains.h"

#include <string.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "ascii_search.h"
#include "kelvo/base/lower_case.h"
#include "kelvo/base/utf8.h"

namespace kelvo::storage::browser_files {

namespace {

// The only characters whose full lower case holds ASCII: U+0130 (to "i"
// and a combining dot) and the Kelvin sign (to "k"). Without them, every
// ASCII run of the lowered text is an ASCII run of the text, lowered.
bool lowers_into_ascii(std::string_view text) {
  return text.find("\xC4\xB0") != std::string_view::npos ||
         text.find("\xE2\x84\xAA") != std::string_view::npos;
}

// What LIKE sees of a text: it stops at a NUL.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// One call site's needle, kept by SQLite beside the bound parameter for the
// whole statement. LIKE reads its pattern only up to a NUL, so a NUL in the
// query leaves a pattern without its closing "%" (the text must end with
// what comes before the NUL), and LIKE refuses a pattern longer than the
// connection's limit: the needle keeps both rules.
class Needle {
 public:
  Needle(std::string_view lowered, sqlite3* db)
      : text_(up_to_nul(lowered)),
        at_end_(text_.size() != lowered.size()),
        ascii_(kelvo::utf8::is_ascii(text_)) {
    const auto wildcards = std::count_if(lowered.begin(), lowered.end(),
                                         [](char c) { return c == '%' || c == '_' || c == '\\'; });
    const auto pattern_size = lowered.size() + static_cast<std::size_t>(wildcards) + 2;
    too_long_ = pattern_size >
                static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  }

  bool too_long() const { return too_long_; }

  bool found_in_lowered_form_of(std::string_view text) const {
    if (text_.empty()) return true;
    if (ascii_ && !at_end_) {
      // Found among the text's own ASCII bytes, it is found in the lowered
      // text too; only the two characters above can add another place.
      // What LIKE would see ends at a NUL, so a first hit behind one is none.
      const auto hit = find_ascii_ignoring_case(text, text_);
      if (hit && memchr(text.data(), '\0', *hit) == nullptr) return true;
      if (kelvo::utf8::is_ascii(text) || !lowers_into_ascii(text)) return false;
    } else if (!at_end_ && kelvo::utf8::is_ascii(text)) {
      return false;  // ASCII lowers into ASCII, which holds no other needle
    }
    return found_in(kelvo::lower_case(text));
  }

 private:
  bool found_in(std::string_view lowered) const {
    const auto seen = up_to_nul(lowered);
    if (at_end_) return seen.ends_with(text_);
    return memmem(seen.data(), seen.size(), text_.data(), text_.size()) != nullptr;
  }

  const std::string text_;
  const bool at_end_;
  const bool ascii_;
  bool too_long_ = false;
};

void destroy_needle(void* needle) { delete static_cast<Needle*>(needle); }

std::string_view text_of(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  return text ? std::string_view(text, size) : std::string_view();
}

void contains_text(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL ||
      sqlite3_value_type(values[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  auto* needle = static_cast<Needle*>(sqlite3_get_auxdata(context, 1));
  const bool fresh = needle == nullptr;
  try {
    if (fresh) needle = new Needle(text_of(values[1]), sqlite3_context_db_handle(context));
    if (needle->too_long()) {
      sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
    } else {
      sqlite3_result_int(context, needle->found_in_lowered_form_of(text_of(values[0])) ? 1 : 0);
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
  }
  // Handed over last: SQLite may destroy it at once.
  if (fresh && needle != nullptr) sqlite3_set_auxdata(context, 1, needle, &destroy_needle);
}

}  // namespace

int register_text_contains(sqlite3* db) {
  return sqlite3_create_function_v2(db, "kelvo_contains", 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    &contains_text, nullptr, nullptr, nullptr);
}

}  // namespace kelvo::storage::browser_files
