#pragma once
// The report the account service receives for user feedback and crash
// reports alike, and the input it is built from.

#include <optional>
#include <string>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::feedback {

// The previous run's crash, as kept for the user or sent.
struct CrashPayload {
  std::string panic;
  std::string backtrace;
  std::string log_tail;
};
// {"panic", "backtrace", "log_tail"}
void to_json(kelvo::Json& out, const CrashPayload& payload);

struct FeedbackInput {
  std::string type;
  std::optional<std::string> category;
  std::optional<std::string> message;
  std::optional<std::string> email;
};
// An object ("type" required, the others a string, null or absent, other keys
// ignored) or an array of exactly these four values in this order, which no
// description states: its array form has no optional last members.
Expected<FeedbackInput, std::string> read_feedback_input(const kelvo::Json& value);
KELVO_VALUE_READER(FeedbackInput, read_feedback_input);

// {"type", "category", "message", "email", "payload", "app_version", "platform"}
kelvo::Json build_report(const FeedbackInput& input, const std::optional<CrashPayload>& payload);

// The report's JSON text; outside text reaches it lossily.
std::string report_body(const kelvo::Json& report);

}  // namespace kelvo::feedback
