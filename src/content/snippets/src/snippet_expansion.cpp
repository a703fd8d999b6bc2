#include "kelvo/base/json.h"

#include "expansion_index.h"
#include "kelvo/app_state/app_state.h"
#include "kelvo/platform/key_monitor.h"
#include "kelvo/platform/key_synthesiser.h"
#include "kelvo/snippets/snippets.h"
#include "typed_buffer.h"

namespace kelvo::snippets {

namespace {

constexpr std::chrono::milliseconds kAfterBackspace{8};
constexpr std::chrono::milliseconds kAroundPasteChord{50};

constexpr char kAccessibilityMessage[] =
    "Background expansion requires Accessibility permission. Open System Settings → Privacy & "
    "Security → Accessibility and add Kelvo, then try again.";

}  // namespace

SnippetExpansion::SnippetExpansion(std::shared_ptr<app_state::AppState> state,
                                   std::shared_ptr<platform::GlobalKeyMonitor> monitor,
                                   std::shared_ptr<platform::KeySynthesiser> synthesiser,
                                   EmitToMain emit, Sleep sleep)
    : state_(std::move(state)),
      monitor_(std::move(monitor)),
      synthesiser_(std::move(synthesiser)),
      emit_(std::move(emit)),
      sleep_(std::move(sleep)),
      index_(std::make_shared<const ExpansionIndex>()),
      buffer_(std::make_unique<TypedBuffer>()) {}

SnippetExpansion::~SnippetExpansion() = default;

Expected<void, AppError> SnippetExpansion::sync_snippets(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto replaced = state_->snippets.with([&](TextMap& map) {
    map.clear();
    for (const auto& [keyword, text] : pairs) map.insert_or_assign(keyword, text);
  });
  if (!replaced) return Unexpected(AppError::lock());
  rebuild_index();
  return {};
}

Expected<void, AppError> SnippetExpansion::contribute_shortcodes(const std::string& extension_id,
                                                                 TextMap map) {
  for (const auto& [key, text] : map) {
    if (!is_valid_shortcode_key(key, ":"))
      return Unexpected(AppError::platform("Invalid shortcode key \"" + key +
                                           "\" (must match :[a-z0-9_+-]{1,32}:)"));
  }
  auto stored = state_->shortcodes.with(
      [&](auto& maps) { maps.insert_or_assign(extension_id, std::move(map)); });
  if (!stored) return Unexpected(AppError::lock());
  rebuild_index();
  return {};
}

Expected<void, AppError> SnippetExpansion::revoke_shortcodes(const std::string& extension_id) {
  auto removed = state_->shortcodes.with([&](auto& maps) { maps.erase(extension_id); });
  if (!removed) return Unexpected(AppError::lock());
  rebuild_index();
  return {};
}

Expected<void, AppError> SnippetExpansion::set_shortcode_triggers(
    std::vector<std::string> triggers) {
  // A poisoned list stays as it is; the caller has nothing to do about it.
  (void)state_->shortcode_triggers.with(
      [&](std::vector<std::string>& list) { list = std::move(triggers); });
  return {};
}

bool SnippetExpansion::is_trusted() { return monitor_->available() && synthesiser_->available(); }

Expected<void, AppError> SnippetExpansion::set_enabled(bool enabled) {
  if (!enabled) {
    state_->snippets_enabled.store(false);
    return {};
  }
  if (!is_trusted()) return Unexpected(AppError::platform(kAccessibilityMessage));
  {
    std::lock_guard lock(start_mutex_);
    if (!state_->snippet_monitor_registered.load()) {
      platform::KeyMonitorCallbacks callbacks{[this] { return should_monitor(); },
                                              [this](char32_t c) { on_char(c); },
                                              [this] { on_reset(); }, [this] { on_delete(); }};
      if (auto started = monitor_->start(std::move(callbacks)); !started)
        return Unexpected(
            AppError::platform("the key monitor could not start: " + started.error().message()));
      state_->snippet_monitor_registered.store(true);
    }
  }
  state_->snippets_enabled.store(true);
  return {};
}

Expected<void, AppError> SnippetExpansion::expand_and_paste(std::uint32_t keyword_len) {
  // More BackSpaces than the buffer can hold would erase text the user
  // never typed as a keyword.
  if (keyword_len > kTypedBufferSize)
    return Unexpected(AppError::validation("keywordLen " + std::to_string(keyword_len) +
                                           " is above the typed buffer's " +
                                           std::to_string(kTypedBufferSize) + " characters"));
  if (state_->expansion_in_progress.exchange(true)) return {};
  struct FinishPaste {
    SnippetExpansion& self;
    ~FinishPaste() {
      self.sleep_(kAroundPasteChord);
      self.state_->expansion_in_progress.store(false);
    }
  } finish{*this};
  for (std::uint32_t i = 0; i < keyword_len; ++i) {
    synthesiser_->press_backspace();
    sleep_(kAfterBackspace);
  }
  sleep_(kAroundPasteChord);
  synthesiser_->post_paste_chord();
  return {};
}

bool SnippetExpansion::should_monitor() const { return state_->snippet_monitor_active(); }

void SnippetExpansion::on_char(char32_t c) {
  std::optional<MonitorEvent> event;
  {
    std::lock_guard lock(buffer_mutex_);
    const auto current = index();
    // Read in place: a key press copies no trigger list.
    auto found = state_->shortcode_triggers.with([&](const std::vector<std::string>& triggers) {
      return buffer_->on_char(c, *current, triggers);
    });
    if (found) event = std::move(*found);
  }
  if (!event) return;
  if (event->kind == MonitorEvent::Kind::Expand) {
    emit_("expand-snippet", {{"keywordLen", event->keyword_len}, {"expansion", event->text}});
  } else {
    emit_("shortcode-miss", {{"shortcode", event->text}});
  }
}

void SnippetExpansion::on_reset() {
  std::lock_guard lock(buffer_mutex_);
  buffer_->clear();
}

void SnippetExpansion::on_delete() {
  std::lock_guard lock(buffer_mutex_);
  buffer_->erase_last();
}

void SnippetExpansion::rebuild_index() {
  // A poisoned map is taken as empty here; its command has already failed.
  std::lock_guard rebuilding(rebuild_mutex_);
  auto snippets = state_->snippets.get();
  auto shortcodes = state_->shortcodes.get();
  auto rebuilt = std::make_shared<const ExpansionIndex>(
      snippets ? *snippets : TextMap{},
      shortcodes ? *shortcodes : std::map<std::string, TextMap>{});
  std::lock_guard lock(index_mutex_);
  index_ = std::move(rebuilt);
}

std::shared_ptr<const ExpansionIndex> SnippetExpansion::index() const {
  std::lock_guard lock(index_mutex_);
  return index_;
}

}  // namespace kelvo::snippets
