// The role script and colour-scheme declaration go into a page's head. They must never come
// before the doctype: a page whose doctype is not first is rendered in quirks mode.

#include <algorithm>

#include "kelvo/base/ascii.h"
#include "kelvo/base/utf8.h"
#include "scheme_text.h"

namespace kelvo::uri_schemes {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool matches_at(std::string_view text, std::size_t at, std::string_view word) {
  return at <= text.size() && text.size() - at >= word.size() &&
         std::equal(word.begin(), word.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, char b) { return ascii::to_lower(a) == ascii::to_lower(b); });
}

// "<name" followed by the end of the tag name.
bool start_tag_at(std::string_view text, std::size_t at, std::string_view name) {
  if (!matches_at(text, at, "<") || !matches_at(text, at + 1, name)) return false;
  const auto next = at + 1 + name.size();
  return next < text.size() && (is_space(text[next]) || text[next] == '>' || text[next] == '/');
}

// The position after the ">" closing the tag that starts at `at`; quoted attribute values may
// hold ">". None when the tag does not end.
std::optional<std::size_t> tag_end(std::string_view text, std::size_t at) {
  char quote = 0;
  for (auto i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::nullopt;
}

std::size_t skip_space_and_comments(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (is_space(text[at])) {
      ++at;
    } else if (matches_at(text, at, "<!--")) {
      const auto end = text.find("-->", at + 4);
      if (end == std::string_view::npos) return at;
      at = end + 3;
    } else {
      break;
    }
  }
  return at;
}

std::optional<std::size_t> after_head_tag(std::string_view text) {
  for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
    if (start_tag_at(text, at, "head")) return tag_end(text, at);
  return std::nullopt;
}

// After the doctype and the html start tag when the page has them, else at its start.
std::size_t new_head_position(std::string_view text) {
  std::size_t position = text.starts_with(kBom) ? kBom.size() : 0;
  auto at = skip_space_and_comments(text, position);
  if (matches_at(text, at, "<!doctype")) {
    if (const auto end = text.find('>', at); end != std::string_view::npos) {
      position = end + 1;
      at = skip_space_and_comments(text, position);
    }
  }
  if (start_tag_at(text, at, "html"))
    if (const auto end = tag_end(text, at)) position = *end;
  return position;
}

}  // namespace

std::string inject_into_head(std::string html, std::string_view snippet) {
  if (!utf8::is_valid(html)) return html;
  if (const auto at = after_head_tag(html)) {
    html.insert(*at, snippet);
    return html;
  }
  std::string head = "<head>";
  head += snippet;
  head += "</head>";
  html.insert(new_head_position(html), head);
  return html;
}

std::string inject_kelvo_role(std::string html, std::string_view role) {
  return inject_into_head(
      std::move(html), "<script>window.__KELVO_ROLE__ = \"" + std::string(role) + "\";</script>");
}

std::string inject_color_scheme(std::string html, std::string_view scheme) {
  return inject_into_head(std::move(html),
                          "<meta name=\"color-scheme\" content=\"" + std::string(scheme) + "\">");
}

}  // namespace kelvo::uri_schemes
