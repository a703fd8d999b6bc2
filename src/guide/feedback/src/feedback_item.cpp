#include "kelvo/feedback/feedback_item.h"

#include <array>

#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"

namespace kelvo::feedback {

namespace {

constexpr std::array<std::string_view, 6> kSeverities = {"progress", "info",  "success",
                                                         "warning",  "error", "fatal"};
constexpr std::array<std::string_view, 3> kSources = {"rust", "frontend", "extension"};

}  // namespace

KELVO_ENUM_NAMES(FeedbackSeverity, kSeverities);
KELVO_ENUM_NAMES(FeedbackSource, kSources);

KELVO_FIELDS(FeedbackProgress, title, completed, total);
KELVO_FIELDS_UNKNOWN_KEYS(FeedbackProgress, Skip);

KELVO_FIELDS(FeedbackDraft, source, kind, severity, retryable, context, developer_detail,
             extension_id, retry_action_id, report_action_id, progress);
KELVO_FIELDS_UNKNOWN_KEYS(FeedbackDraft, Skip);
KELVO_FIELD_DEFAULTED(FeedbackDraft, context);

namespace {

template <class T>
Expected<T, std::string> as_text(Expected<T, fields::Error> read) {
  if (!read) return Unexpected(read.error().text());
  return std::move(*read);
}

kelvo::Json optional_text(const std::optional<std::string>& text) {
  return text ? kelvo::Json(*text) : kelvo::Json(nullptr);
}

kelvo::Json optional_count(const std::optional<std::uint64_t>& count) {
  return count ? kelvo::Json(*count) : kelvo::Json(nullptr);
}

}  // namespace

int severity_level(FeedbackSeverity severity) {
  switch (severity) {
    case FeedbackSeverity::Progress:
      return 0;
    case FeedbackSeverity::Info:
    case FeedbackSeverity::Success:
      return 1;
    case FeedbackSeverity::Warning:
      return 2;
    case FeedbackSeverity::Error:
      return 3;
    case FeedbackSeverity::Fatal:
      return 4;
  }
  return 0;
}

Expected<FeedbackDraft, std::string> read_draft(const kelvo::Json& value) {
  return as_text(fields::read_parsed<FeedbackDraft>(value));
}

Expected<FeedbackDraft, std::string> read_draft_text(std::string_view text) {
  return as_text(fields::read<FeedbackDraft>(text));
}

Expected<FeedbackProgress, std::string> read_progress(const kelvo::Json& value) {
  return as_text(fields::read_parsed<FeedbackProgress>(value));
}

Expected<FeedbackSeverity, std::string> read_severity(const kelvo::Json& value) {
  if (value.is_string())
    for (std::size_t i = 0; i < kSeverities.size(); ++i)
      if (value.get_ref<const std::string&>() == kSeverities[i])
        return static_cast<FeedbackSeverity>(i);
  return Unexpected(std::string(
      "unknown variant, expected one of `progress`, `info`, `success`, `warning`, `error`, "
      "`fatal`"));
}

std::string_view severity_name(FeedbackSeverity severity) {
  return kSeverities[static_cast<std::size_t>(severity)];
}

kelvo::Json item_json(const FeedbackItem& item) {
  const FeedbackDraft& f = item.fields;
  kelvo::Json out = kelvo::Json::object();
  out["id"] = item.id;
  out["source"] = kSources[static_cast<std::size_t>(f.source)];
  out["kind"] = f.kind;
  out["severity"] = severity_name(f.severity);
  out["retryable"] = f.retryable;
  out["context"] = kelvo::Json::object();
  for (const auto& [key, value] : f.context) out["context"][key] = value;
  out["developerDetail"] = optional_text(f.developer_detail);
  out["extensionId"] = optional_text(f.extension_id);
  out["retryActionId"] = optional_text(f.retry_action_id);
  out["reportActionId"] = optional_text(f.report_action_id);
  if (f.progress) {
    out["progress"] = kelvo::Json{{"title", f.progress->title},
                                  {"completed", optional_count(f.progress->completed)},
                                  {"total", optional_count(f.progress->total)}};
  } else {
    out["progress"] = nullptr;
  }
  return out;
}

kelvo::Json item_json(const std::optional<FeedbackItem>& item) {
  return item ? item_json(*item) : kelvo::Json(nullptr);
}

}  // namespace kelvo::feedback
