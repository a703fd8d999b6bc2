#include "kelvo/network/redactor.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/base/utf8.h"

namespace kelvo::network {

namespace {

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The printable characters each percent-encoding set leaves alone, besides letters and digits.
constexpr std::array<std::string_view, 3> kKeptBySet = {"", "-._~", "-_.!~*'()"};

std::string percent_encode(std::string_view value, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (c >= 0x21 && c <= 0x7e &&
        (is_alnum(c) || kept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string lower_escapes(std::string text) {
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1))
    for (std::size_t i = at + 1; i < at + 3 && i < text.size(); ++i)
      if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  return text;
}

std::string json_escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0a:
        out += "\\n";
        break;
      case 0x0c:
        out += "\\f";
        break;
      case 0x0d:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0f];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string url_safe(std::string text) {
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

std::string unpadded(std::string text) {
  while (text.ends_with('=')) text.pop_back();
  return text;
}

void append_forms(std::string_view value, std::vector<std::string>& out) {
  out.emplace_back(value);
  for (auto kept : kKeptBySet) {
    std::string encoded = percent_encode(value, kept);
    out.push_back(encoded);
    out.push_back(lower_escapes(std::move(encoded)));
  }
  out.push_back(json_escape(value));
  const std::string standard =
      base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  out.push_back(standard);
  out.push_back(unpadded(standard));
  out.push_back(url_safe(standard));
  out.push_back(unpadded(url_safe(standard)));
}

std::size_t character_length(std::string_view text, std::size_t at) {
  auto point = utf8::decode(text, at);
  return point ? point->length : 1;
}

}  // namespace

Redactor::Redactor(const std::vector<std::string_view>& values) {
  std::vector<std::string> needles;
  for (auto value : values)
    if (!value.empty()) append_forms(value, needles);
  std::stable_sort(needles.begin(), needles.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const std::string* previous = nullptr;
  for (const auto& needle : needles) {
    if (needle.empty() || (previous && *previous == needle)) {
      previous = &needle;
      continue;
    }
    buckets_[static_cast<unsigned char>(needle.front())].emplace_back(needle);
    const auto first = static_cast<unsigned char>(needle.front());
    starts_[first] = true;
    if (needle.size() == 1) {
      single_[first] = true;
    } else {
      pairs_.set(first << 8 | static_cast<unsigned char>(needle[1]));
    }
    previous = &needle;
  }
  starts_[static_cast<unsigned char>(kRedactedMarker.front())] = true;
  for (auto& needle : needles) wipe(needle);
}

bool Redactor::may_start_at(std::string_view text, std::size_t at) const {
  const auto first = static_cast<unsigned char>(text[at]);
  return single_[first] ||
         (at + 1 < text.size() && pairs_[first << 8 | static_cast<unsigned char>(text[at + 1])]);
}

std::size_t Redactor::needle_count() const {
  std::size_t count = 0;
  for (const auto& bucket : buckets_) count += bucket.size();
  return count;
}

std::string Redactor::redact_str(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t plain = at;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80 &&
           !starts_[static_cast<unsigned char>(text[plain])])
      ++plain;
    if (plain > at) {
      out.append(text.substr(at, plain - at));
      at = plain;
      continue;
    }
    const std::string_view rest = text.substr(at);
    if (rest.starts_with(kRedactedMarker)) {
      out += kRedactedMarker;
      at += kRedactedMarker.size();
      continue;
    }
    bool matched = false;
    if (may_start_at(text, at)) {
      for (const auto& needle : buckets_[static_cast<unsigned char>(text[at])]) {
        if (rest.starts_with(needle.view())) {
          out += kRedactedMarker;
          at += needle.view().size();
          matched = true;
          break;
        }
      }
    }
    if (matched) continue;
    const std::size_t length = std::min(character_length(text, at), text.size() - at);
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

void Redactor::redact_envelope(kelvo::Json& value) const {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    std::string redacted = redact_str(text);
    wipe(text);
    text = std::move(redacted);
  } else if (value.is_array()) {
    for (auto& element : value) redact_envelope(element);
  } else if (value.is_object()) {
    kelvo::Json rebuilt = kelvo::Json::object();
    for (auto& [key, member] : value.items()) {
      kelvo::Json moved = std::move(member);
      redact_envelope(moved);
      std::string old_key = key;
      const std::string new_key = redact_str(old_key);
      wipe(old_key);
      rebuilt[new_key] = std::move(moved);
    }
    value = std::move(rebuilt);
  }
}

bool Redactor::occurs_in(std::string_view bytes) const {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (!may_start_at(bytes, at)) continue;
    const std::string_view rest = bytes.substr(at);
    for (const auto& needle : buckets_[static_cast<unsigned char>(bytes[at])])
      if (rest.starts_with(needle.view())) return true;
  }
  return false;
}

}  // namespace kelvo::network
