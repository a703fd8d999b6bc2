#pragma once
// Documents whose refusals keep their own words rather than the document
// reader's (kelvo/base/fields.h), which their users and suites hold:
//   a configuration we define   "app_config.json.windows[1]: unknown member \"widht\""
//   a service's reply           "encryption state.keyVersion: missing"
// Both are read whole and strictly: text that is not UTF-8 JSON, a repeated
// key anywhere (in skipped members too) and nesting past 64 levels refuse
// it. A configuration refuses unknown keys; a reply skips them and reads a
// null required member as missing. Every fault is named under `where`, the
// name of the document ("login poll.user.id").

#include <string>
#include <string_view>

#include "kelvo/base/expected.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/utf8.h"

namespace kelvo::fields {

enum class Wording { Configuration, Reply };

// The reader's `error` in the words of `wording`, under `where`.
std::string strict_refusal(const Error& error, std::string_view where, Wording wording);

// "<where>.<path>", or "<where>[0]..." for a path that starts at an element.
std::string strict_where(std::string_view where, std::string_view path);

namespace detail {

// Deeper than any document of ours or any reply nests.
inline constexpr int kStrictMaxDepth = 64;

inline Options strict_options(Wording wording) {
  Options options{.max_depth = kStrictMaxDepth, .refuse_repeats_in_skipped = true};
  if (wording == Wording::Reply) options.unknown_keys = UnknownKeys::Skip;
  return options;
}

}  // namespace detail

// Reads `text` into T: a struct described by KELVO_FIELDS, or a std::vector of one.
template <class T>
Expected<T, std::string> read_strictly(std::string_view text, std::string_view where,
                                       Wording wording) {
  if (!utf8::is_valid(text)) return Unexpected(std::string(where) + ": not valid JSON");
  const Options options = detail::strict_options(wording);
  T out{};
  auto error = detail::read_document(text, options,
                                     [&](JsonCursor& cursor) { read_at(cursor, options, out); });
  if (error) return Unexpected(strict_refusal(*error, where, wording));
  return out;
}

// The same for a value that came parsed (a stored file's member).
template <class T>
Expected<T, std::string> read_parsed_strictly(const kelvo::Json& value, std::string_view where,
                                              Wording wording) {
  const Options options = detail::strict_options(wording);
  T out{};
  auto error = detail::read_parsed_document(
      value, options, [&](JsonCursor& cursor) { read_at(cursor, options, out); });
  if (error) return Unexpected(strict_refusal(*error, where, wording));
  return out;
}

}  // namespace kelvo::fields
