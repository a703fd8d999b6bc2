/*
 * Turns an AppError into its message, its classification and its JSON form. kind, severity,
 * retryable, context and message each define KELVO_APP_ERROR to pick out one column and then
 * include app_error_variants.def, so a row of that table becomes a case in each of their switches.
 * The display and context columns are expressions that can use p, the payload, and the helpers
 * below. error_object collects the answers through the HasSeverity interface, and to_json passes
 * the message as the developer detail.
 */
#include "kelvo/base/app_error.h"

#include <concepts>

#include "kelvo/base/json.h"

namespace kelvo {

std::string_view to_string(Severity severity) {
  switch (severity) {
    case Severity::Info:
      return "info";
    case Severity::Success:
      return "success";
    case Severity::Warning:
      return "warning";
    case Severity::Error:
      return "error";
    case Severity::Fatal:
      return "fatal";
  }
  // Reached only when the value is not one of the enumerators, for example after a cast from an
  // integer.
  return "error";
}

namespace {

// The vocabulary of the display and context columns of app_error_variants.def.
std::string as_text(std::string_view text) { return std::string(text); }
template <std::integral Number>
std::string as_text(Number number) {
  return std::to_string(number);
}

template <class... Parts>
std::string concat(const Parts&... parts) {
  std::string text;
  ((text += as_text(parts)), ...);
  return text;
}

using Context = std::map<std::string, std::string>;

Context members() { return {}; }
// The later pairs are inserted first and emplace leaves an existing key alone, so for a repeated
// key the last value wins: members("a", 1, "a", 2) yields "2" for "a". The recursion ends at the
// overload without arguments, so keys and values must come in pairs.
template <class Value, class... Rest>
Context members(const char* key, const Value& value, const Rest&... rest) {
  Context context = members(rest...);
  context.emplace(key, as_text(value));
  return context;
}

}  // namespace

const std::string& AppError::text() const {
  // The function returns a reference, so the empty result for other payloads has to be an object
  // that outlives the call.
  static const std::string kNone;
  if (const auto* text = std::get_if<Text>(&payload_)) return text->text;
  if (const auto* run = std::get_if<RunFailure>(&payload_)) return run->id;
  if (const auto* tool = std::get_if<McpTool>(&payload_)) return tool->server_id;
  return kNone;
}

std::string_view AppError::kind() const {
  switch (variant_) {
#define KELVO_APP_ERROR(Name, factory, Payload, kind, ...) \
  case Variant::Name:                                      \
    return kind;
#include "kelvo/base/app_error_variants.def"
  }
  return "unknown";
}

Severity AppError::severity() const {
  switch (variant_) {
#define KELVO_APP_ERROR(Name, factory, Payload, kind, severity, ...) \
  case Variant::Name:                                                \
    return Severity::severity;
#include "kelvo/base/app_error_variants.def"
  }
  return Severity::Error;
}

bool AppError::retryable() const {
  switch (variant_) {
#define KELVO_APP_ERROR(Name, factory, Payload, kind, severity, retryable, ...) \
  case Variant::Name:                                                           \
    return retryable;
#include "kelvo/base/app_error_variants.def"
  }
  return false;
}

std::map<std::string, std::string> AppError::context() const {
  switch (variant_) {
// std::get throws std::bad_variant_access when payload_ does not hold the row's Payload type, so
// variant_ and payload_ have to agree.
#define KELVO_APP_ERROR(Name, factory, Payload, kind, severity, retryable, display, context) \
  case Variant::Name: {                                                                      \
    [[maybe_unused]] const auto& p = std::get<Payload>(payload_);                            \
    return context;                                                                          \
  }
#include "kelvo/base/app_error_variants.def"
  }
  return {};
}

std::string AppError::message() const {
  switch (variant_) {
#define KELVO_APP_ERROR(Name, factory, Payload, kind, severity, retryable, display, context) \
  case Variant::Name: {                                                                      \
    [[maybe_unused]] const auto& p = std::get<Payload>(payload_);                            \
    return display;                                                                          \
  }
#include "kelvo/base/app_error_variants.def"
  }
  return {};
}

kelvo::Json error_object(const HasSeverity& error, const std::string& developer_detail) {
  kelvo::Json context = kelvo::Json::object();
  // context() returns a map by value; the loop keeps that temporary alive until it ends.
  for (auto& [key, value] : error.context()) context[key] = value;
  return kelvo::Json{{"source", kErrorSource},
                     {"kind", error.kind()},
                     {"severity", to_string(error.severity())},
                     {"retryable", error.retryable()},
                     {"context", std::move(context)},
                     {"developerDetail", developer_detail}};
}

// Kept by hand: AppError is a class whose wire form is computed from its kind.
void to_json(kelvo::Json& out, const AppError& error) {
  out = error_object(error, error.message());
}

}  // namespace kelvo
