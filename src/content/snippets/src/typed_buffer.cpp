#include "typed_buffer.h"

#include "expansion_index.h"
#include "kelvo/base/utf8.h"
#include "kelvo/snippets/snippets.h"

namespace kelvo::snippets {

std::optional<MonitorEvent> TypedBuffer::on_char(char32_t c, const ExpansionIndex& index,
                                                 const std::vector<std::string>& triggers) {
  std::string typed_char;
  utf8::append(typed_char, c);
  text_ += typed_char;
  lengths_.push_back(static_cast<std::uint8_t>(typed_char.size()));
  if (lengths_.size() > kTypedBufferSize) {
    text_.erase(0, lengths_.front());
    lengths_.pop_front();
  }

  if (auto hit = index.longest_suffix(text_)) {
    MonitorEvent event{MonitorEvent::Kind::Expand, utf8::code_point_count(hit->key), *hit->text};
    clear();
    return event;
  }
  return shortcode_miss(typed_char, index, triggers);
}

std::optional<MonitorEvent> TypedBuffer::shortcode_miss(std::string_view just_typed,
                                                        const ExpansionIndex& index,
                                                        const std::vector<std::string>& triggers) {
  const std::string_view typed = text_;
  for (const std::string& trigger : triggers) {
    if (trigger.empty() || !trigger.ends_with(just_typed)) continue;
    if (!index.has_key_starting_with(trigger) || !typed.ends_with(trigger)) continue;
    const std::string_view head = typed.substr(0, typed.size() - trigger.size());
    const std::size_t opening = head.rfind(trigger);
    if (opening == std::string_view::npos) continue;
    const std::string_view candidate = typed.substr(opening);
    if (!is_valid_shortcode_key(candidate, trigger) || index.contains(candidate)) continue;
    MonitorEvent event{MonitorEvent::Kind::ShortcodeMiss, 0, std::string(candidate)};
    clear();
    return event;
  }
  return std::nullopt;
}

void TypedBuffer::clear() {
  text_.clear();
  lengths_.clear();
}

void TypedBuffer::erase_last() {
  if (lengths_.empty()) return;
  text_.erase(text_.size() - lengths_.back());
  lengths_.pop_back();
}

}  // namespace kelvo::snippets
