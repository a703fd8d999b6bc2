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
//
// The library's reader takes a NUL byte where a token may start for the end
// of the text, in a std::string or a stream that goes on past it too. JSON
// has no place for a raw NUL, so here the reader reads on to the real end and
// refuses the NUL where it stands, in its own words for a stray byte there.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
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

// The library's input as its reader is to see it: a NUL outside a string
// comes as a character past every byte, which no token starts with and whose
// low byte, the NUL, the reader keeps for its "last read" (U+0000). A NUL in
// a string comes as it is: the control character the reader refuses. The
// strings followed are the reader's own, since it reads no further than its
// first refusal.
template <class Input>
class WholeInput {
 public:
  using char_type = typename Input::char_type;
  using int_type = typename std::char_traits<char_type>::int_type;

  explicit WholeInput(Input input) : input_(std::move(input)) {}

  int_type get_character() {
    const int_type c = input_.get_character();
    if (in_string_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        in_string_ = false;
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == 0) {
      return kNulOutsideString;
    }
    return c;
  }

 private:
  static constexpr int_type kNulOutsideString = 0x100;

  Input input_;
  bool in_string_ = false;
  bool escaped_ = false;
};

// Reads the whole of `input` into `events` with the library's reader.
template <class Input, class Events>
bool read_whole(Input&& input, Events* events) {
  using Given = std::remove_reference_t<Input>;
  if constexpr (std::is_array_v<Given>) {
    // A character array is a C string, read to its terminating NUL.
    return read_whole(std::string_view(&input[0]), events);
  } else {
    auto adapter = [&] { return nlohmann::detail::input_adapter(std::forward<Input>(input)); };
    using Adapter = decltype(adapter());
    if constexpr (std::is_convertible_v<const Given&, std::string_view>) {
      // Text with no NUL, as nearly all is, goes to the reader as it is.
      const std::string_view text(input);
      if (std::memchr(text.data(), '\0', text.size()) == nullptr)
        return nlohmann::detail::parser<Json, Adapter>(adapter()).sax_parse(events);
    }
    using Whole = WholeInput<Adapter>;
    return nlohmann::detail::parser<Json, Whole>(Whole(adapter())).sax_parse(events);
  }
}

template <class Input>
Json parse(Input&& input, const Json::parser_callback_t& callback, bool allow_exceptions) {
  Json result;
  if (callback) {
    nlohmann::detail::json_sax_dom_callback_parser<Json> builder(result, callback,
                                                                 allow_exceptions);
    DepthLimited limited(builder);
    read_whole(std::forward<Input>(input), &limited);
    if (builder.is_errored()) return Json(Json::value_t::discarded);
    // As the library does: a top-level value the callback dropped reads as null.
    if (result.is_discarded()) return nullptr;
  } else {
    nlohmann::detail::json_sax_dom_parser<Json> builder(result, allow_exceptions);
    DepthLimited limited(builder);
    read_whole(std::forward<Input>(input), &limited);
    if (builder.is_errored()) return Json(Json::value_t::discarded);
  }
  return result;
}

}  // namespace json_parse_detail

// Reads `input` (text, a string, a stream) to its end, as Json::parse(input,
// callback) does: throws Json::parse_error where it is not JSON or nests too deep.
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
// own or bounds its depth itself, as Json::sax_parse(input, handler) does,
// to the end of the input.
template <class Input, class Handler>
[[nodiscard]] bool parse_json_events(Input&& input, Handler* handler) {
  return json_parse_detail::read_whole(std::forward<Input>(input), handler);
}

// Whether the whole of `input` is JSON, as Json::accept(input) tells, without
// building the value.
template <class Input>
[[nodiscard]] bool json_accepts(Input&& input) {
  nlohmann::detail::json_sax_acceptor<Json> acceptor;
  return json_parse_detail::read_whole(std::forward<Input>(input), &acceptor);
}

}  // namespace kelvo
