#pragma once
// Strict reading of JSON documents whose shape we define (the built-in
// configuration, manifests, imports): every member is checked for its type,
// unknown and repeated members are refused and nesting is bounded. Errors are thrown as
// strict_json::Error naming where they were found, as in `app_config.json.windows[1]: unknown
// member "widht"`; the caller turns them into its own error value.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo::strict_json {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The document in `text`; `source` names it in the errors "<source>: not
// valid JSON", "<source>.windows[1]: repeated member \"label\"" and
// "<source>.a.b: nested more than 64 levels deep".
kelvo::Json parse(std::string_view text, std::string_view source);

// As parse, and refuses an integer beyond 64 bits ("<source>.a: integer
// beyond 64 bits"), which would come back rounded: for a file that is read
// and written back, whose numbers must survive.
kelvo::Json parse_exact(std::string_view text, std::string_view source);

// A view of one value and where it sits in its document; it refers to the
// value, which must outlive it.
class Reader {
 public:
  Reader(const kelvo::Json& value, std::string where) : value_(value), where_(std::move(where)) {}

  const kelvo::Json& value() const { return value_; }
  const std::string& where() const { return where_; }
  bool has(std::string_view key) const;

  [[noreturn]] void fail(std::string_view what) const;
  // Checks this is an object whose members are all in `known`.
  const Reader& object(std::initializer_list<std::string_view> known) const;
  Reader member(std::string_view key) const;  // required
  std::size_t array_size() const;
  Reader element(std::size_t i) const;

  std::string text() const;
  std::vector<std::string> texts() const;
  std::string text(std::string_view key) const { return member(key).text(); }
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key, bool fallback) const;
  std::optional<double> optional_number(std::string_view key) const;

 private:
  const kelvo::Json& value_;
  std::string where_;
};

// A view of an object another program wrote (a service's reply): members it
// does not know are ignored, an optional member may be absent or null (both
// read as absent), integers must be whole JSON numbers within the type's
// range ("1.0" and "1e3" are refused), and every other mismatch throws Error.
class Body {
 public:
  Body(const kelvo::Json& value, std::string where);  // refuses anything but an object

  const kelvo::Json& value() const { return value_; }
  const std::string& where() const { return where_; }
  [[noreturn]] void fail(std::string_view key, std::string_view what) const;

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::int64_t int64(std::string_view key) const;
  std::optional<std::int64_t> optional_int64(std::string_view key) const;
  std::uint64_t uint64(std::string_view key) const;
  std::optional<std::uint64_t> optional_uint64(std::string_view key) const;
  std::optional<std::uint32_t> optional_uint32(std::string_view key) const;
  std::optional<Body> optional_object(std::string_view key) const;
  // The members of a required array.
  const kelvo::Json& array(std::string_view key) const;

 private:
  const kelvo::Json* present(std::string_view key) const;
  const kelvo::Json& required(std::string_view key) const;

  const kelvo::Json& value_;
  std::string where_;
};

}  // namespace kelvo::strict_json
