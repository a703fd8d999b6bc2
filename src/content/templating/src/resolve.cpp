#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "kelvo/base/ascii.h"
#include "kelvo/base/regex.h"
#include "kelvo/templating/templating.h"

namespace kelvo::templating {

namespace {

constexpr std::array<std::string_view, 2> kTrigger{"{trigger}", "{Trigger}"};
constexpr std::array<std::string_view, 3> kQuery{"{query}", "{Query}", "{Argument}"};
constexpr std::array<std::string_view, 2> kUuid{"{uuid}", "{UUID}"};
constexpr std::array<std::string_view, 4> kClipboard{"{clipboard-text}", "{Clipboard Text}",
                                                     "{clipboard}", "{Clipboard}"};
constexpr std::array<std::string_view, 4> kSelection{"{selected-text}", "{Selected Text}",
                                                     "{selection}", "{Selection}"};

const Regex& temporal_re() {
  static const Regex re(
      R"re(\{(?i:(date|time|datetime|date-time|date\s+&\s+time|weekday|day))(?:\s+format=(?:"([^"]*)"|'([^']*)'|(\S+)))?\})re");
  return re;
}

kelvo::AppError too_long() {
  return kelvo::AppError::validation("Resolved template exceeds " +
                                     std::to_string(kMaxResolvedBytes) + " bytes");
}

// The text being resolved, with a mark per byte of whether it was written in
// the template itself or inserted by a placeholder.
class WorkingText {
 public:
  explicit WorkingText(std::string_view text) : text_(text), from_template_(text.size(), 1) {}

  const std::string& text() const { return text_; }

  template <std::size_t N>
  bool contains_any(const std::array<std::string_view, N>& forms, bool template_only) const {
    for (auto form : forms)
      if (!occurrences(form, template_only).empty()) return true;
    return false;
  }

  // Every occurrence, left to right without overlap; with `template_only`, only
  // those written wholly in the template.
  kelvo::Expected<void, kelvo::AppError> replace(std::string_view form, std::string_view value,
                                                 bool template_only) {
    const auto found = occurrences(form, template_only);
    if (found.empty()) return {};
    if (value.size() > form.size() &&
        (value.size() - form.size()) > (kMaxResolvedBytes - text_.size()) / found.size())
      return kelvo::Unexpected(too_long());
    Builder out(text_.size() + found.size() * value.size());
    std::size_t copied = 0;
    for (std::size_t at : found) {
      out.keep(*this, copied, at);
      out.insert(value);
      copied = at + form.size();
    }
    out.keep(*this, copied, text_.size());
    out.finish(*this);
    return {};
  }

  // Every match of `re`, each replaced by what `render` makes of it.
  template <class Render>
  kelvo::Expected<void, kelvo::AppError> replace_matches(const Regex& re, Render render) {
    Builder out(text_.size());
    std::size_t copied = 0;
    std::size_t from = 0;
    bool checked = false;
    while (from < text_.size()) {
      auto match = checked ? re.search_checked(text_, from) : re.search(text_, from);
      if (!match) break;
      checked = true;
      out.keep(*this, copied, match->begin);
      out.insert(render(*match));
      if (out.size() > kMaxResolvedBytes) return kelvo::Unexpected(too_long());
      copied = from = match->end;
    }
    if (copied == 0 && !checked) return {};
    out.keep(*this, copied, text_.size());
    out.finish(*this);
    return {};
  }

 private:
  class Builder {
   public:
    explicit Builder(std::size_t capacity) {
      text_.reserve(capacity);
      marks_.reserve(capacity);
    }
    void keep(const WorkingText& from, std::size_t begin, std::size_t end) {
      text_.append(from.text_, begin, end - begin);
      marks_.insert(marks_.end(), from.from_template_.begin() + static_cast<std::ptrdiff_t>(begin),
                    from.from_template_.begin() + static_cast<std::ptrdiff_t>(end));
    }
    void insert(std::string_view value) {
      text_ += value;
      marks_.insert(marks_.end(), value.size(), 0);
    }
    std::size_t size() const { return text_.size(); }
    void finish(WorkingText& into) {
      into.text_ = std::move(text_);
      into.from_template_ = std::move(marks_);
    }

   private:
    std::string text_;
    std::vector<std::uint8_t> marks_;
  };

  std::vector<std::size_t> occurrences(std::string_view form, bool template_only) const {
    std::vector<std::size_t> found;
    for (std::size_t at = text_.find(form); at != std::string::npos;) {
      bool accepted = true;
      if (template_only)
        for (std::size_t i = at; i < at + form.size() && accepted; ++i)
          accepted = from_template_[i] != 0;
      if (accepted) {
        found.push_back(at);
        at = text_.find(form, at + form.size());
      } else {
        at = text_.find(form, at + 1);
      }
    }
    return found;
  }

  std::string text_;
  std::vector<std::uint8_t> from_template_;
};

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// The forms a UUID parser accepts: simple, hyphenated, braced and URN.
bool parses_as_uuid(std::string_view text) {
  if (text.size() == 32) {
    for (char c : text)
      if (!is_hex(c)) return false;
    return true;
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return is_hyphenated_uuid(text.substr(1, 36));
  if (text.size() == 45 && text.starts_with("urn:uuid:")) return is_hyphenated_uuid(text.substr(9));
  return is_hyphenated_uuid(text);
}

std::string_view default_pattern(const std::string& kind) {
  constexpr std::string_view kDate = "%-m/%-d/%Y";
  if (kind == "date") return kDate;
  if (kind == "time") return "%-I:%M:%S %p";
  if (kind == "datetime" || kind == "date-time" ||
      (kind.find("date") != std::string::npos && kind.find("time") != std::string::npos))
    return "%-m/%-d/%Y, %-I:%M:%S %p";
  if (kind == "day" || kind == "weekday") return "%A";
  return kDate;
}

std::string render_temporal(const Regex::Match& match, const LocalDateTime& now) {
  const std::string kind = ascii::lower(match.group(1));
  std::optional<std::string_view> given;
  for (std::size_t group : {2u, 3u, 4u})
    if (match.has(group)) {
      given = match.group(group);
      break;
    }
  if (given && !ascii::trim(*given).empty())
    return format_date_time(convert_date_format(ascii::trim(*given)), now);
  return format_date_time(default_pattern(kind), now);
}

template <std::size_t N>
kelvo::Expected<void, kelvo::AppError> replace_all_forms(
    WorkingText& text, const std::array<std::string_view, N>& forms, std::string_view value,
    bool template_only) {
  for (auto form : forms)
    if (auto done = text.replace(form, value, template_only); !done) return done;
  return {};
}

}  // namespace

kelvo::Expected<std::string, kelvo::AppError> resolve_template(std::string_view input,
                                                               const TemplateContext& context,
                                                               const TemplateSources& sources) {
  if (input.find('{') == std::string_view::npos) return std::string(input);
  if (input.size() > kMaxResolvedBytes) return kelvo::Unexpected(too_long());
  WorkingText text(input);

  if (context.trigger && text.contains_any(kTrigger, false))
    if (auto done = replace_all_forms(text, kTrigger, *context.trigger, false); !done)
      return kelvo::Unexpected(done.error());
  if (context.query && text.contains_any(kQuery, false))
    if (auto done = replace_all_forms(text, kQuery, *context.query, false); !done)
      return kelvo::Unexpected(done.error());
  if (text.contains_any(kUuid, false)) {
    const std::string value =
        context.query && parses_as_uuid(*context.query) ? *context.query : sources.new_uuid();
    if (auto done = replace_all_forms(text, kUuid, value, false); !done)
      return kelvo::Unexpected(done.error());
  }
  if (text.text().find('{') != std::string::npos) {
    const LocalDateTime now = sources.now();
    if (auto done = text.replace_matches(
            temporal_re(), [&](const Regex::Match& match) { return render_temporal(match, now); });
        !done)
      return kelvo::Unexpected(done.error());
  }
  if (text.contains_any(kClipboard, true)) {
    if (auto clipboard = sources.clipboard_text())
      if (auto done = replace_all_forms(text, kClipboard, *clipboard, true); !done)
        return kelvo::Unexpected(done.error());
  }
  if (text.contains_any(kSelection, true)) {
    if (auto selection = sources.selected_text())
      if (auto done = replace_all_forms(text, kSelection, *selection, true); !done)
        return kelvo::Unexpected(done.error());
  }
  return text.text();
}

}  // namespace kelvo::templating
