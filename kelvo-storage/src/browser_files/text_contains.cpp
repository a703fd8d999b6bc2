#include "text_contains.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/lower_case.h"

namespace kelvo::storage::browser_files {

namespace {

using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;

// ASCII letters of `text` lowered into `out`, other bytes as they are; true
// when the text holds any byte above ASCII. Eight bytes at a time: every url
// and title of a history passes through here.
bool lower_ascii_into(std::string_view text, std::string& out) {
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  out.resize(text.size());
  const char* from = text.data();
  char* to = out.data();
  const std::size_t size = text.size();
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, from + i, 8);
    seen |= word;
    // Per byte, without carries: the high bit of the sums says ">= 'A'" and
    // "> 'Z'"; bytes above ASCII are left alone.
    const std::uint64_t low = word & ~kHigh;
    const std::uint64_t upper =
        (low + 0x3f3f3f3f3f3f3f3f) & ~(low + 0x2525252525252525) & ~word & kHigh;
    word |= upper >> 2;
    std::memcpy(to + i, &word, 8);
  }
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    seen |= c;
    to[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return (seen & kHigh) != 0;
}

// The only characters whose full lower case holds ASCII: U+0130 (to "i"
// and a combining dot) and the Kelvin sign (to "k"). Without them, every
// ASCII run of the lowered text is an ASCII run of the text, lowered.
bool lowers_into_ascii(std::string_view text) {
  return text.find("\xC4\xB0") != std::string_view::npos ||
         text.find("\xE2\x84\xAA") != std::string_view::npos;
}

// One call site's needle, kept by SQLite beside the bound parameter for the
// whole statement. LIKE reads its pattern and its text only up to a NUL, so
// a NUL in the query leaves a pattern without its closing "%" (the text must
// end with what comes before the NUL), and LIKE refuses a pattern longer than
// the connection's limit: the needle keeps both rules.
class Needle {
 public:
  Needle(std::string_view lowered, sqlite3* db)
      : text_(lowered.substr(0, lowered.find('\0'))),
        at_end_(text_.size() != lowered.size()),
        ascii_(std::all_of(text_.begin(), text_.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; })),
        searcher_(text_.begin(), text_.end()) {
    const auto wildcards =
        std::count_if(lowered.begin(), lowered.end(),
                      [](char c) { return c == '%' || c == '_' || c == '\\'; });
    const auto pattern_size = lowered.size() + static_cast<std::size_t>(wildcards) + 2;
    too_long_ =
        pattern_size > static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1));
  }
  Needle(const Needle&) = delete;
  Needle& operator=(const Needle&) = delete;

  bool too_long() const { return too_long_; }

  bool found_in_lowered_form_of(std::string_view text) {
    if (text_.empty()) return true;
    const bool beyond_ascii = lower_ascii_into(text, scratch_);
    if (!beyond_ascii) return ascii_ && found_in(scratch_);
    // An ASCII needle found among the ASCII letters is found in the lowered
    // text too; only the two characters above can add ASCII to it.
    if (ascii_ && found_in(scratch_)) return true;
    if (ascii_ && !lowers_into_ascii(text)) return false;
    return found_in(kelvo::lower_case(text));
  }

 private:
  bool found_in(std::string_view lowered) const {
    if (at_end_) return lowered.substr(0, lowered.find('\0')).ends_with(text_);
    const auto hit = searcher_hit(lowered);
    if (!hit) return false;
    // LIKE would have stopped at a NUL before the hit: look again before it.
    const void* nul = std::memchr(lowered.data(), '\0', *hit);
    if (nul == nullptr) return true;
    return searcher_hit(lowered.substr(0, static_cast<const char*>(nul) - lowered.data()))
        .has_value();
  }

  std::optional<std::size_t> searcher_hit(std::string_view lowered) const {
    const auto found = std::search(lowered.begin(), lowered.end(), searcher_);
    if (found == lowered.end()) return std::nullopt;
    return static_cast<std::size_t>(found - lowered.begin());
  }

  const std::string text_;
  const bool at_end_;
  const bool ascii_;
  bool too_long_ = false;
  Searcher searcher_;
  std::string scratch_;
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
