#include "http_raw_head.h"

#include <algorithm>

namespace kelvo::platform {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters a header name may hold (an HTTP token).
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

// Control characters other than a tab would let a value carry what is not text.
bool is_value_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7f);
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "HTTP/1.1 200 OK": the version, a three-digit status, then an optional reason.
std::optional<unsigned> parse_status_line(std::string_view line) {
  if (line.size() < 12 || !line.starts_with("HTTP/") || !is_digit(line[5]) || line[6] != '.' ||
      !is_digit(line[7]) || line[8] != ' ')
    return std::nullopt;
  const std::string_view code = line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), is_digit)) return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  return static_cast<unsigned>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
}

}  // namespace

std::optional<std::size_t> raw_head_length(std::string_view bytes) {
  const auto blank = bytes.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  return blank + 4;
}

std::optional<RawHead> parse_raw_head(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return std::nullopt;
  head.remove_suffix(2);  // every line, the last one too, now ends in a line end
  const auto status_end = head.find(kLineEnd);
  const auto status = parse_status_line(head.substr(0, status_end));
  if (!status) return std::nullopt;
  RawHead out;
  out.status = *status;
  for (auto at = status_end + kLineEnd.size(); at < head.size();) {
    const auto end = head.find(kLineEnd, at);
    const std::string_view line = head.substr(at, end - at);
    at = end + kLineEnd.size();
    // A line starting with a blank continues the previous one (obsolete folding): refused.
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!std::all_of(name.begin(), name.end(), is_token_char) ||
        !std::all_of(value.begin(), value.end(), is_value_char))
      return std::nullopt;
    if (out.headers.size() == kRawHeadLineLimit) return std::nullopt;
    out.headers.emplace_back(name, value);
  }
  return out;
}

}  // namespace kelvo::platform
