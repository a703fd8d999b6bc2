#include "feedback_report.h"

#include <stdexcept>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/usage/report.h"

namespace kelvo::feedback {

namespace {

kelvo::Json text_or_null(const std::optional<std::string>& value) {
  return value ? kelvo::Json(*value) : kelvo::Json(nullptr);
}

std::optional<std::string> read_optional_text(const kelvo::Json& value, const char* name) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string())
    throw std::invalid_argument(std::string("invalid type for `") + name +
                                "`, expected a string or null");
  return value.get<std::string>();
}

std::string read_type(const kelvo::Json& value) {
  if (!value.is_string()) throw std::invalid_argument("invalid type for `type`, expected a string");
  return value.get<std::string>();
}

// Throws std::invalid_argument naming the fault.
FeedbackInput read_input_or_throw(const kelvo::Json& value) {
  if (value.is_array()) {
    if (value.size() != 4)
      throw std::invalid_argument("invalid length " + std::to_string(value.size()) +
                                  ", expected an array of 4 elements");
    return {read_type(value[0]), read_optional_text(value[1], "category"),
            read_optional_text(value[2], "message"), read_optional_text(value[3], "email")};
  }
  if (!value.is_object())
    throw std::invalid_argument("invalid type, expected struct FeedbackInput");
  const auto type = value.find("type");
  if (type == value.end()) throw std::invalid_argument("missing field `type`");
  const auto member = [&](const char* name) -> std::optional<std::string> {
    const auto it = value.find(name);
    return it == value.end() ? std::nullopt : read_optional_text(*it, name);
  };
  return {read_type(*type), member("category"), member("message"), member("email")};
}

}  // namespace

KELVO_FIELDS(CrashPayload, panic, backtrace, log_tail);
KELVO_FIELD_KEY(CrashPayload, log_tail, "log_tail");
KELVO_FIELDS_TO_JSON(CrashPayload);

Expected<FeedbackInput, std::string> read_feedback_input(const kelvo::Json& value) {
  try {
    return read_input_or_throw(value);
  } catch (const std::invalid_argument& refused) {
    return Unexpected(std::string(refused.what()));
  }
}

kelvo::Json build_report(const FeedbackInput& input, const std::optional<CrashPayload>& payload) {
  auto report = kelvo::Json::object();
  report["type"] = input.type;
  report["category"] = text_or_null(input.category);
  report["message"] = text_or_null(input.message);
  report["email"] = text_or_null(input.email);
  report["payload"] = payload ? kelvo::Json(*payload) : kelvo::Json(nullptr);
  report["app_version"] = KELVO_APP_VERSION;
  report["platform"] = usage::build_platform();
  return report;
}

std::string report_body(const kelvo::Json& report) { return kelvo::dump_lossy(report); }

}  // namespace kelvo::feedback
