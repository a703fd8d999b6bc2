/*
 * Reduces a run's output to one short line of text for its record, working on whole UTF-8
 * characters.
 */
#include "kelvo/base/utf8.h"
#include "kelvo/runs/registry.h"

namespace kelvo::runs {

namespace {

// `text` without Unicode white space at its end.
std::string_view trim_end(std::string_view text) {
  // Marks the byte after the last visible character; undecodable bytes count as visible, one at a
  // time.
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto point = utf8::decode(text, at);
    const std::size_t length = point ? point->length : 1;
    if (!point || !utf8::is_white_space(point->value)) end = at + length;
    at += length;
  }
  return text.substr(0, end);
}

}  // namespace

std::string cut_with_ellipsis(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size(); ++count) {
    // Tested only while text remains, so "abc" with a limit of 3 stays whole and "abcd" becomes
    // "abc…". The ellipsis comes on top of the limit.
    if (count == max_chars) return std::string(text.substr(0, at)) + "\xE2\x80\xA6";
    auto point = utf8::decode(text, at);
    at += point ? point->length : 1;
  }
  return std::string(text);
}

std::optional<std::string> format_tail_output(const std::vector<std::string>& lines) {
  // Searches from the newest line back, skipping blank ones; no visible text at all gives nullopt.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view trimmed = trim_end(*it);
    if (!trimmed.empty()) return cut_with_ellipsis(trimmed, 200);
  }
  return std::nullopt;
}

}  // namespace kelvo::runs
