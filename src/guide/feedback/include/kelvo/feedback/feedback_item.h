#pragma once
// A user-visible status item and the draft it is published from. The channel
// never interprets "kind", the context values or the action ids; it orders
// items by the level of their severity.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/base/described.h"
#include "kelvo/base/expected.h"
#include "kelvo/base/json_fwd.h"

namespace kelvo::feedback {

enum class FeedbackSeverity { Progress, Info, Success, Warning, Error, Fatal };
enum class FeedbackSource { Rust, Frontend, Extension };

// "progress" 0, "info" and "success" 1, "warning" 2, "error" 3, "fatal" 4.
int severity_level(FeedbackSeverity severity);

struct FeedbackProgress {
  std::string title;
  std::optional<std::uint64_t> completed;
  std::optional<std::uint64_t> total;
  bool operator==(const FeedbackProgress&) const = default;
};

// An item without its id; a failed command's AppError object is one.
struct FeedbackDraft {
  FeedbackSource source = FeedbackSource::Rust;
  std::string kind;
  FeedbackSeverity severity = FeedbackSeverity::Info;
  bool retryable = false;
  std::map<std::string, std::string> context;
  std::optional<std::string> developer_detail;
  std::optional<std::string> extension_id;
  std::optional<std::string> retry_action_id;
  std::optional<std::string> report_action_id;
  std::optional<FeedbackProgress> progress;
  bool operator==(const FeedbackDraft&) const = default;
};

struct FeedbackItem {
  std::string id;  // "feedback-N"
  FeedbackDraft fields;
};

// Strict readers: required keys, exact types (a null "context" is refused),
// unknown keys ignored; from text a key given twice is refused too. The
// error names the key.
Expected<FeedbackDraft, std::string> read_draft(const kelvo::Json& value);
Expected<FeedbackDraft, std::string> read_draft_text(std::string_view text);
Expected<FeedbackProgress, std::string> read_progress(const kelvo::Json& value);
Expected<FeedbackSeverity, std::string> read_severity(const kelvo::Json& value);

std::string_view severity_name(FeedbackSeverity severity);

// The argument decoder reads them with the same readers, whose texts name the
// faulty key as the document reader words it.
KELVO_VALUE_READER(FeedbackDraft, read_draft);
KELVO_VALUE_READER(FeedbackProgress, read_progress);
KELVO_VALUE_READER(FeedbackSeverity, read_severity);
// Every key written, absent values as null.
kelvo::Json item_json(const FeedbackItem& item);
kelvo::Json item_json(const std::optional<FeedbackItem>& item);

}  // namespace kelvo::feedback
