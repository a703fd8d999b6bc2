#pragma once
// The one way text becomes a kelvo::Json: replies of servers and children,
// extensions' messages, pages and stored files all come through here, and
// `scripts/lint` refuses a parse call of the JSON library anywhere else.
//
// Reading is iterative, but copying, comparing, writing and most of our own
// walks over a value recurse once per level, so a value nested a few hundred
// thousand deep would overflow a thread's stack. Text nested deeper than
// kJsonMaxDepth is therefore refused as text that is not JSON: the library's
// parse_error (or a discarded value) with "nested deeper than 512 levels".
// No real document comes near the limit, and a value at it takes a few
// hundred kilobytes of stack to copy, far below the smallest stack of any of
// our threads (the default 8 MiB). Every other error keeps the library's own
// text: the library's tree builder builds the value, behind a depth count.

#include <cstddef>
#include <string>
#include <utility>

#include "kelvo/base/json.h"

namespace kelvo {

inline constexpr std::size_t kJsonMaxDepth = 512;

namespace json_parse_detail {

// Passes the reading events on to `Builder` (one of the library's tree
// builders) and refuses an object or array opened below kJsonMaxDepth.
template <class Builder>
class DepthLimited {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DepthLimited(Builder& builder) : to_(builder) {}

  bool null() { return to_.null(); }
  bool boolean(bool value) { return to_.boolean(value); }
  bool number_integer(number_integer_t value) { return to_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return to_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return to_.number_float(value, text);
  }
  bool string(string_t& value) { return to_.string(value); }
  bool binary(binary_t& value) { return to_.binary(value); }
  bool start_object(std::size_t size) { return deeper() && to_.start_object(size); }
  bool key(string_t& value) { return to_.key(value); }
  bool end_object() {
    --depth_;
    return to_.end_object();
  }
  bool start_array(std::size_t size) { return deeper() && to_.start_array(size); }
  bool end_array() {
    --depth_;
    return to_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& error) {
    return to_.parse_error(position, last_token, error);
  }

 private:
  bool deeper() {
    if (++depth_ <= kJsonMaxDepth) return true;
    return to_.parse_error(
        0, std::string(),
        Json::parse_error::create(
            101, 0, "nested deeper than " + std::to_string(kJsonMaxDepth) + " levels", nullptr));
  }

  Builder& to_;
  std::size_t depth_ = 0;
};

template <class Input>
Json parse(Input&& input, const Json::parser_callback_t& callback, bool allow_exceptions) {
  Json result;
  if (callback) {
    nlohmann::detail::json_sax_dom_callback_parser<Json> builder(result, callback,
                                                                 allow_exceptions);
    DepthLimited limited(builder);
    Json::sax_parse(std::forward<Input>(input), &limited);
    if (builder.is_errored()) return Json(Json::value_t::discarded);
    // As the library does: a top-level value the callback dropped reads as null.
    if (result.is_discarded()) return nullptr;
  } else {
    nlohmann::detail::json_sax_dom_parser<Json> builder(result, allow_exceptions);
    DepthLimited limited(builder);
    Json::sax_parse(std::forward<Input>(input), &limited);
    if (builder.is_errored()) return Json(Json::value_t::discarded);
  }
  return result;
}

}  // namespace json_parse_detail

// Reads `input` (text, a string, a stream), as Json::parse(input, callback)
// does: throws Json::parse_error where it is not JSON or nests too deep.
template <class Input>
[[nodiscard]] Json parse_json(Input&& input, const Json::parser_callback_t& callback = nullptr) {
  return json_parse_detail::parse(std::forward<Input>(input), callback, true);
}

// As parse_json, but a text that is not JSON or nests too deep gives a
// discarded value (is_discarded()), as Json::parse(input, callback, false).
template <class Input>
[[nodiscard]] Json parse_json_or_discarded(Input&& input,
                                           const Json::parser_callback_t& callback = nullptr) {
  return json_parse_detail::parse(std::forward<Input>(input), callback, false);
}

// Reads `input` into `handler`, an event handler that builds no tree of its
// own or bounds its depth itself, as Json::sax_parse(input, handler) does.
template <class Input, class Handler>
[[nodiscard]] bool parse_json_events(Input&& input, Handler* handler) {
  return Json::sax_parse(std::forward<Input>(input), handler);
}

}  // namespace kelvo
