/*
 * Replaces secret values with a fixed marker in text and in JSON trees. The constructor expands
 * the values into their forms and builds an automaton from them, which tells where a needle may
 * begin and how long the longest one there is. redact_str walks a text with it, and
 * redact_envelope applies that walk through a whole tree.
 */
#include "redactor.h"

#include <algorithm>

#include "kelvo/base/json.h"
#include "kelvo/base/secret_string.h"
#include "kelvo/base/utf8.h"
#include "needle_automaton.h"
#include "needle_forms.h"

namespace kelvo::network {

namespace {

std::size_t character_length(std::string_view text, std::size_t at) {
  auto point = utf8::decode(text, at);
  return point ? point->length : 1;
}

}  // namespace

Redactor::Redactor(const std::vector<std::string_view>& values) {
  std::vector<std::string> needles = needle_forms(values);
  needle_count_ = needles.size();
  needles_ = std::make_unique<const NeedleAutomaton>(needles);
  // These strings hold the secrets in readable form, so they are wiped as soon as the automaton is
  // built.
  for (auto& needle : needles) wipe(needle);
}

// Defined here, where NeedleAutomaton is complete, as unique_ptr needs that to delete it. A
// moved-from redactor has no automaton and must not scan.
Redactor::Redactor(Redactor&&) noexcept = default;
Redactor& Redactor::operator=(Redactor&&) noexcept = default;
Redactor::~Redactor() = default;

std::size_t Redactor::needle_count() const { return needle_count_; }

std::size_t Redactor::step_to(std::string_view text, std::size_t at, std::size_t until) {
  while (at < until) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80 && c != static_cast<unsigned char>(kRedactedMarker.front())) {
      ++at;
    } else if (text.substr(at).starts_with(kRedactedMarker)) {
      at += kRedactedMarker.size();
    } else {
      // A byte that does not decode counts as one, and the step is held to what is left of the
      // text.
      at += std::min(character_length(text, at), text.size() - at);
    }
  }
  return at;
}

// The scan stops at every character and at every marker already there
// (which it keeps, and never searches inside); where the longest needle
// begins at a stop, it becomes the marker. The automaton tells which stops
// can begin one, so the characters between are copied whole.
std::string Redactor::redact_str(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  auto starts = needles_->next_starts(text, at);
  while (at < text.size()) {
    if (at > starts.last) starts = needles_->next_starts(text, at);
    if (starts.first == text.size()) {
      out.append(text.substr(at));
      break;
    }
    if (at < starts.first) {
      // The stop can lie past starts.first when a marker or a multi-byte character spans it, so
      // the loop looks again before matching.
      const std::size_t stop = step_to(text, at, starts.first);
      out.append(text.substr(at, stop - at));
      at = stop;
      continue;
    }
    const std::size_t length =
        text.substr(at).starts_with(kRedactedMarker) ? 0 : needles_->longest_at(text, at);
    if (length != 0) {
      out += kRedactedMarker;
      at += length;
      continue;
    }
    const std::size_t stop = step_to(text, at, at + 1);
    out.append(text.substr(at, stop - at));
    at = stop;
  }
  return out;
}

void Redactor::redact_envelope(kelvo::Json& value) const {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    std::string redacted = redact_str(text);
    // Wiped before the assignment, which could otherwise free the old buffer with the secret still
    // in it.
    wipe(text);
    text = std::move(redacted);
  } else if (value.is_array()) {
    for (auto& element : value) redact_envelope(element);
  } else if (value.is_object()) {
    // Keys cannot be changed in place, so the object is rebuilt. Two keys that redact to the same
    // text become one member, holding the later value.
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

bool Redactor::occurs_in(std::string_view bytes) const { return needles_->occurs_in(bytes); }

}  // namespace kelvo::network
