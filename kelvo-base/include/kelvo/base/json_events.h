#pragma once
// Reading JSON text into the JSON library's reading events (its SAX
// interface), fast: simdjson reads the text, and the events it gives are
// those the library's own reader would give, so a handler builds the same
// tree. Where simdjson cannot tell, or refuses, the library's reader reads
// the text instead (through parse_json_events, to the text's real end), so
// every text is accepted or refused, with the same error, exactly as the
// library does.
//
// The library's reader takes what simdjson refuses in a few texts (a leading
// byte-order mark, integers beyond 64 bits, nesting deeper than 1,024) and
// reads the integer -0 as signed where simdjson does not say: those texts,
// and any longer than kFastJsonReadMaxBytes, take its path. A float's text
// is not passed on (`number_float` gets an empty string); `start_object` and
// `start_array` get the number of members or elements, where the library's
// reader gives "unknown" (the largest size_t).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"

namespace kelvo {

// Each thread keeps room for the longest text it has read fast, about 14
// bytes for each byte of it; longer texts go to the library's reader.
inline constexpr std::size_t kFastJsonReadMaxBytes = 256 * 1024;

using JsonEvents = nlohmann::json_sax<kelvo::Json>;

// What the events answered: false when the handler stopped the reading.
// nullopt before any event when simdjson cannot decide the text alone.
std::optional<bool> read_json_events_fast(std::string_view text, JsonEvents& events);

// The events of `Handler`, any type with the library's event members, behind
// the library's event interface.
template <class Handler>
class JsonEventsOf final : public JsonEvents {
 public:
  explicit JsonEventsOf(Handler& to) : to_(to) {}
  bool null() override { return to_.null(); }
  bool boolean(bool v) override { return to_.boolean(v); }
  bool number_integer(number_integer_t v) override { return to_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return to_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return to_.number_float(v, s); }
  bool string(string_t& v) override { return to_.string(v); }
  bool binary(binary_t& v) override { return to_.binary(v); }
  bool start_object(std::size_t n) override { return to_.start_object(n); }
  bool key(string_t& v) override { return to_.key(v); }
  bool end_object() override { return to_.end_object(); }
  bool start_array(std::size_t n) override { return to_.start_array(n); }
  bool end_array() override { return to_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  Handler& to_;
};

// Reads `text` into `handler`, as the library's own reader does.
template <class Handler>
bool read_json_events(std::string_view text, Handler& handler) {
  JsonEventsOf<Handler> events(handler);
  if (const auto fast = read_json_events_fast(text, events)) return *fast;
  return kelvo::parse_json_events(text, &handler);
}

}  // namespace kelvo
