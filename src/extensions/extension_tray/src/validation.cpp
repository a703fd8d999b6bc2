#include "validation.h"

#include <string_view>
#include <unordered_set>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"

namespace kelvo::extension_tray {

namespace {

Unexpected<AppError> invalid(std::string message) {
  return Unexpected(AppError::validation(std::move(message)));
}

bool is_blank(std::string_view text) { return ascii::trim(text).empty(); }

bool is_control_or_line_break(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

Expected<void, AppError> validate_title(std::string_view title) {
  // Code points are counted as they decode; an invalid byte counts as one.
  std::size_t count = 0;
  bool has_control = false;
  for (std::size_t at = 0; at < title.size(); ++count) {
    if (auto point = utf8::decode(title, at)) {
      has_control = has_control || is_control_or_line_break(point->value);
      at += point->length;
    } else {
      ++at;
    }
  }
  if (count > kMaxTitleCodePoints) return invalid("Status-bar title exceeds 32 characters");
  if (has_control) return invalid("Status-bar title cannot contain control characters or newlines");
  return {};
}

}  // namespace

Expected<void, AppError> validate_top_level(const StatusBarItem& item) {
  if (item.title)
    if (auto valid = validate_title(*item.title); !valid) return valid;
  if (is_blank(item.id)) return invalid("Status-bar item id must not be empty");
  if (item.separator.value_or(false))
    return invalid("Top-level status-bar items cannot be separators");
  if (item.checked) return invalid("Top-level status-bar items cannot have a checked state");
  if (!item.enabled.value_or(true)) return invalid("Top-level status-bar items cannot be disabled");
  const bool has_icon = item.icon && !item.icon->empty();
  const bool has_icon_path = item.icon_path && !item.icon_path->empty();
  if (!has_icon && !has_icon_path)
    return invalid("Top-level status-bar item '" + item.id + "' must provide `icon` or `iconPath`");
  if (item.submenu) return validate_siblings(*item.submenu, 2);
  return {};
}

Expected<void, AppError> validate_siblings(const std::vector<StatusBarItem>& rows, int level) {
  if (level > kMaxTreeDepth) return invalid("Status-bar submenu nested deeper than max depth 4");
  std::unordered_set<std::string_view> seen;
  seen.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.title) return invalid("Submenu children cannot have a title");
    if (row.separator.value_or(false)) {
      if (row.submenu) return invalid("Separator rows cannot have a submenu");
      if (row.checked) return invalid("Separator rows cannot be checkable");
      continue;
    }
    if (row.submenu)
      if (auto valid = validate_siblings(*row.submenu, level + 1); !valid) return valid;
    if (is_blank(row.id)) return invalid("Submenu item id must not be empty");
    if (!seen.insert(row.id).second)
      return invalid("Duplicate sibling id '" + row.id + "' inside submenu");
  }
  return {};
}

}  // namespace kelvo::extension_tray
