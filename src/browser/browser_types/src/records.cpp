/*
 * Reads browser records from parsed JSON and writes records as JSON, both driven by one field list
 * per record. The public readers go through read_record, or read_list for arrays, which turn the
 * first fault into text. The writers come from the same lists, except that a family is written as
 * a bare string and a page action is wrapped in an object. The hash and the log form of the
 * per-browser table key are here too.
 */
#include "kelvo/browser_types/records.h"

#include <array>
#include <functional>

#include "kelvo/base/field_writer.h"
#include "kelvo/base/fields.h"
#include "kelvo/base/json.h"
#include "record_fields.h"

namespace kelvo::browser_types {

namespace {

// Indexed by the enumerator's number, so the order must follow BrowserFamily: Firefox is 1 and
// finds "Firefox".
constexpr std::array<std::string_view, 3> kDebugForms = {"Chromium", "Firefox", "Safari"};

}  // namespace

KELVO_FIELDS(PageMeta, description, og_image, lang);
KELVO_FIELDS_UNKNOWN_KEYS(PageMeta, Skip);
// The one optional value always written is "ogImage": null when the page has none.
KELVO_FIELD_OMITTED_WHEN_ABSENT(PageMeta, description);
KELVO_FIELD_OMITTED_WHEN_ABSENT(PageMeta, lang);
KELVO_FIELDS(PageSnapshot, url, title, readable_text, html, selection, meta);
KELVO_FIELDS_UNKNOWN_KEYS(PageSnapshot, Skip);
KELVO_FIELD_OMITTED_WHEN_ABSENT(PageSnapshot, html);
KELVO_FIELD_OMITTED_WHEN_ABSENT(PageSnapshot, selection);
KELVO_FIELDS(PageMatch, tag, attrs, text_content);
KELVO_FIELDS_UNKNOWN_KEYS(PageMatch, Skip);

namespace {

template <class T>
Expected<T, std::string> read_record(const kelvo::Json& value) {
  // The field reader's own error type stops here; callers get only its text.
  auto read = fields::read_parsed<T>(value);
  if (!read) return Unexpected(read.error().text());
  return std::move(*read);
}

// A list read whole: the first bad element refuses it, named by its place.
template <class T>
Expected<std::vector<T>, std::string> read_list(const kelvo::Json& value) {
  if (!value.is_array()) return Unexpected(std::string(kNotAList));
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto element = read_record<T>(value[i]);
    // Places count from 0, so a second tab without its url is refused as "[1]: missing field
    // `url`". The elements already read are dropped with the list.
    if (!element) return Unexpected("[" + std::to_string(i) + "]: " + element.error());
    out.push_back(std::move(*element));
  }
  return out;
}

}  // namespace

// Agrees with operator==, as a hash table needs: equal family and variant give equal hashes. The
// family's number goes into the mix, so one variant name under two families hashes differently.
std::size_t BrowserKeyHash::operator()(const BrowserKey& key) const {
  const std::size_t variant = std::hash<std::string>{}(key.variant);
  return variant ^ (static_cast<std::size_t>(key.family) + 0x9e3779b97f4a7c15ULL + (variant << 6) +
                    (variant >> 2));
}

// The profile is dropped, so all profiles of one build share a key.
BrowserKey key_of(const BrowserId& id) { return BrowserKey{id.family, id.variant}; }

std::string debug_form(const BrowserKey& key) {
  std::string out = "BrowserKey { family: ";
  out += debug_form(key.family);
  out += ", variant: \"";
  for (const char c : key.variant) {
    // Plain char may be signed; without the cast the bytes of non-ASCII UTF-8 text would compare
    // as below 0x20 and be escaped. This way they pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u{";
      if (byte >= 0x10) out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      out += '}';
    } else {
      out += c;
    }
  }
  out += "\" }";
  return out;
}

Expected<BrowserId, std::string> read_browser_id(const kelvo::Json& value) {
  return read_record<BrowserId>(value);
}

Expected<Tab, std::string> read_tab(const kelvo::Json& value) { return read_record<Tab>(value); }

Expected<std::vector<Tab>, std::string> read_tab_list(const kelvo::Json& value) {
  return read_list<Tab>(value);
}

Expected<PageSnapshot, std::string> read_page_snapshot(const kelvo::Json& value) {
  return read_record<PageSnapshot>(value);
}

Expected<std::vector<PageMatch>, std::string> read_page_matches(const kelvo::Json& value) {
  return read_list<PageMatch>(value);
}

// kWireValues must keep the enumerators' order; the tab list's text reader relies on the same
// order to turn a name back into a family.
std::string_view wire_value(BrowserFamily family) {
  return kWireValues[static_cast<std::size_t>(family)];
}

std::string_view debug_form(BrowserFamily family) {
  return kDebugForms[static_cast<std::size_t>(family)];
}

void to_json(kelvo::Json& out, BrowserFamily family) { out = std::string(wire_value(family)); }

KELVO_FIELDS(BrowserKey, family, variant);
KELVO_FIELDS_TO_JSON(BrowserKey);

KELVO_FIELDS_TO_JSON(Tab);

KELVO_FIELDS_TO_JSON(PageMeta);
KELVO_FIELDS_TO_JSON(PageSnapshot);

KELVO_FIELDS_TO_JSON(PageMatch);

// The action is wrapped first, so the reply is an object with a kind and not a bare string.
void to_json(kelvo::Json& out, PageAction action) { fields::write(out, PageActionObject{action}); }

KELVO_FIELDS_TO_JSON(BrowserId);

KELVO_FIELDS(HistoryEntry, url, title, browser, last_visit_at, visit_count);
KELVO_FIELDS_TO_JSON(HistoryEntry);

KELVO_FIELDS(Bookmark, id, browser, title, url, folder_path, added_at);
KELVO_FIELDS_TO_JSON(Bookmark);

}  // namespace kelvo::browser_types
