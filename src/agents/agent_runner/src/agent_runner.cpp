/*
 * Turns free text into short labels and wires the run services into the application. Both public
 * text functions decode UTF-8 to whole code points through ICU, measure and cut there, then encode
 * back, so a cut never splits a character's bytes. install creates one AgentRunnerState, shared by
 * the managed state and by a guard whose destructor closes it, and then adds the host built from
 * the environment.
 */
#include "kelvo/agent_runner/agent_runner.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

#include "exported_types.h"
#include "kelvo/agent_runner/run_host.h"
#include "kelvo/exported_types/exported_types.h"
#include "kelvo/host/managed_state.h"

namespace kelvo::agent_runner {

namespace {

// U+200B lies just past the range that ends at U+200A, so a zero-width space counts as part of a
// word.
bool is_blank_char(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  const auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // moveIndex32 steps over both halves of a surrogate pair; a plain increment would push such a
  // character twice.
  for (int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1))
    out.push_back(static_cast<char32_t>(unicode.char32At(at)));
  return out;
}

std::string to_utf8(const std::u32string& text) {
  icu::UnicodeString unicode;
  for (const char32_t c : text) unicode.append(static_cast<UChar32>(c));
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::u32string trimmed(const std::u32string& text) {
  std::size_t first = 0;
  while (first < text.size() && is_blank_char(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && is_blank_char(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

std::string derive_thread_title(std::string_view text) {
  std::u32string words;
  std::u32string word;
  for (const char32_t c : to_u32(text)) {
    if (is_blank_char(c)) {
      if (!word.empty()) {
        if (!words.empty()) words.push_back(U' ');
        words += word;
        word.clear();
      }
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) {
    if (!words.empty()) words.push_back(U' ');
    words += word;
  }
  if (words.empty()) return "New thread";
  if (words.size() <= 40) return to_utf8(words);
  std::size_t cut = 40;
  // Index 40 is valid because the text is longer than 40, and a space there means the first 40
  // characters end on a whole word. With the last space at index 35 the title is 35 characters
  // plus the ellipsis; with no space from 21 to 40 the word is cut at 40.
  for (std::size_t at = 40; at >= 21; --at)
    if (words[at] == U' ') {
      cut = at;
      break;
    }
  auto head = words.substr(0, cut);
  while (!head.empty() && is_blank_char(head.back())) head.pop_back();
  return to_utf8(head) + "…";
}

std::string sanitize_emoji_fallback_output(std::string_view text) {
  const auto inner = trimmed(to_u32(text));
  // An ASCII first character is taken as plain text, which also turns away keycap sequences, since
  // they begin with a digit, # or *.
  if (inner.empty() || inner.front() < 0x80) return {};
  const auto utf8 = to_utf8(inner);
  const auto unicode = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return {};
  clusters->setText(unicode);
  const auto first = clusters->first();
  const auto second = clusters->next();
  // A joined family emoji has boundaries only at 0 and at its end, so it passes; two flags give
  // one boundary more and return an empty string.
  if (second == icu::BreakIterator::DONE || first != 0) return {};
  return clusters->next() == icu::BreakIterator::DONE ? utf8 : std::string();
}

namespace {

// Held by the application's state alone: when the state goes, so do the
// runs still under way.
struct RunsClosedOnShutdown {
  std::shared_ptr<AgentRunnerState> runs;
  ~RunsClosedOnShutdown() { runs->close(); }
};

}  // namespace

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto runs = std::make_shared<AgentRunnerState>();
  // The pointer is copied here and moved away on the following line; in the other order the guard
  // would hold null.
  registry.manage(std::make_shared<RunsClosedOnShutdown>(RunsClosedOnShutdown{runs}));
  registry.manage(std::move(runs));
  registry.manage(std::make_shared<AgentRunHost>(env));
  if (auto catalogue = registry.try_get<exported_types::TypeCatalogue>())
    register_agent_runner_types(*catalogue);
}

}  // namespace kelvo::agent_runner
