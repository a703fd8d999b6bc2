#include "kelvo/host/window.h"

#include <algorithm>
#include <cmath>

#include "kelvo/host/commit_loop.h"
#include "kelvo/host/listener_list.h"

namespace kelvo::host {

std::string_view to_string(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::Focused:
      return "focused";
    case WindowEventKind::Blurred:
      return "blurred";
    case WindowEventKind::Moved:
      return "moved";
    case WindowEventKind::Resized:
      return "resized";
    case WindowEventKind::CloseRequested:
      return "close_requested";
    case WindowEventKind::Destroyed:
      return "destroyed";
  }
  return "unknown";
}

struct Window::Listeners {
  ListenerList<WindowListener> events;
  ListenerList<CloseRequestedListener> close_requested;
  ListenerList<WindowChangeListener> changes;
  ListenerList<KeyDownHook> keys;
};

Window::Window(WindowConfig config)
    : label_(config.label), state_(std::move(config)), listeners_(std::make_shared<Listeners>()) {
  focused_ = state_.visible && state_.focus;
  state_.position = state_.position.value_or(WindowPosition{});
  drag_frame_ = {static_cast<double>(state_.position->x), static_cast<double>(state_.position->y),
                 static_cast<double>(state_.size.width), static_cast<double>(state_.size.height)};
  // Every window of the framework shows its page in a web view.
  native_.subviews.push_back(
      ContentSubview{.is_webview = true, .frame = {0, 0, drag_frame_.width, drag_frame_.height}});
  native_.ordered_in = state_.visible;
}

WindowConfig Window::snapshot() const {
  std::lock_guard lock(mutex_);
  WindowConfig copy = state_;
  copy.focus = focused_;
  return copy;
}

std::string Window::url() const { return snapshot().url; }
std::string Window::title() const { return snapshot().title; }
WindowSize Window::size() const { return snapshot().size; }
WindowPosition Window::position() const { return *snapshot().position; }
bool Window::is_visible() const { return snapshot().visible; }
PanelAttributes Window::panel() const { return snapshot().panel; }
bool Window::always_on_top() const { return snapshot().always_on_top; }

bool Window::is_focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

bool Window::is_destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

// Applies `mutate` under the lock; when it changed something, tells the
// change listeners and fires `event` (if any) with the new geometry.
template <class Mutate>
void Window::change(Mutate mutate, std::optional<WindowEventKind> event) {
  WindowEvent fired{};
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    if (!mutate()) return;
    if (event) fired = WindowEvent{*event, *state_.position, state_.size};
  }
  listeners_->changes.call();
  if (event) fire(fired);
}

void Window::fire(const WindowEvent& event) { listeners_->events.call(event); }

template <class T>
static bool assign(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

void Window::set_url(std::string url) {
  change([&] { return assign(state_.url, std::move(url)); }, std::nullopt);
}
void Window::set_title(std::string title) {
  change([&] { return assign(state_.title, std::move(title)); }, std::nullopt);
}
void Window::set_size(WindowSize size) {
  change(
      [&] {
        if (!assign(state_.size, size)) return false;
        drag_frame_.width = size.width;
        drag_frame_.height = size.height;
        return true;
      },
      WindowEventKind::Resized);
}
void Window::set_position(WindowPosition position) {
  change(
      [&] {
        if (!assign(state_.position, std::optional(position))) return false;
        drag_frame_.x = position.x;
        drag_frame_.y = position.y;
        return true;
      },
      WindowEventKind::Moved);
}
void Window::show() {
  change(
      [&] {
        const bool ordered = assign(native_.ordered_in, true);
        return assign(state_.visible, true) || ordered;
      },
      std::nullopt);
}
void Window::hide() {
  bool was_focused = is_focused();
  change(
      [&] {
        const bool ordered = assign(native_.ordered_in, false);
        return assign(state_.visible, false) || ordered;
      },
      std::nullopt);
  if (was_focused) set_focus(false);
}
void Window::set_focus(bool focused) {
  change([&] { return assign(focused_, focused); },
         focused ? WindowEventKind::Focused : WindowEventKind::Blurred);
}
void Window::set_panel(PanelAttributes panel) {
  change([&] { return assign(state_.panel, panel); }, std::nullopt);
}
void Window::set_always_on_top(bool on_top) {
  change([&] { return assign(state_.always_on_top, on_top); }, std::nullopt);
}
void Window::set_decorations(bool decorations) {
  change([&] { return assign(state_.decorations, decorations); }, std::nullopt);
}
void Window::set_skip_taskbar(bool skip) {
  change([&] { return assign(state_.skip_taskbar, skip); }, std::nullopt);
}

namespace {

std::int32_t rounded(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::int32_t>(std::lround(std::clamp(value, -1e9, 1e9)));
}

std::uint32_t rounded_extent(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  return static_cast<std::uint32_t>(std::lround(std::min(value, 1e9)));
}

}  // namespace

WindowRect Window::frame() const {
  std::lock_guard lock(mutex_);
  return {drag_frame_.x, primary_top_ - drag_frame_.y - drag_frame_.height, drag_frame_.width,
          drag_frame_.height};
}

void Window::set_frame(WindowRect frame) {
  bool moved = false;
  bool resized = false;
  change(
      [&] {
        const WindowRect drag{frame.x, primary_top_ - frame.y - frame.height, frame.width,
                              frame.height};
        if (drag == drag_frame_) return false;
        drag_frame_ = drag;
        moved = assign(state_.position,
                       std::optional(WindowPosition{rounded(drag.x), rounded(drag.y)}));
        resized = assign(state_.size,
                         WindowSize{rounded_extent(drag.width), rounded_extent(drag.height)});
        return true;
      },
      std::nullopt);
  if (moved) fire(WindowEvent{WindowEventKind::Moved, position(), size()});
  if (resized) fire(WindowEvent{WindowEventKind::Resized, position(), size()});
}

void Window::set_screen(double primary_top, double scale_factor) {
  change(
      [&] {
        primary_top_ = primary_top;
        scale_factor_ = scale_factor;
        return true;
      },
      std::nullopt);
}

double Window::scale_factor() const {
  std::lock_guard lock(mutex_);
  return scale_factor_;
}

std::optional<WindowPosition> Window::outer_position_physical() const {
  std::lock_guard lock(mutex_);
  if (destroyed_) return std::nullopt;
  return WindowPosition{static_cast<std::int32_t>(std::lround(drag_frame_.x * scale_factor_)),
                        static_cast<std::int32_t>(std::lround(drag_frame_.y * scale_factor_))};
}

std::optional<WindowSize> Window::inner_size_physical() const {
  std::lock_guard lock(mutex_);
  if (destroyed_) return std::nullopt;
  return WindowSize{static_cast<std::uint32_t>(std::lround(drag_frame_.width * scale_factor_)),
                    static_cast<std::uint32_t>(std::lround(drag_frame_.height * scale_factor_))};
}

NativeWindowState Window::native() const {
  std::lock_guard lock(mutex_);
  return native_;
}

void Window::update_native(const std::function<void(NativeWindowState&)>& mutate) {
  change(
      [&] {
        const NativeWindowState before = native_;
        mutate(native_);
        return !(before == native_);
      },
      std::nullopt);
}

void Window::eval(std::string script) {
  update_native([&](NativeWindowState& state) { state.evaluated_scripts.push_back(script); });
}

void Window::paint() {
  std::shared_ptr<CommitLoop> commits;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    ++native_.webview.layer_tree_identity;
    commits = commits_;
  }
  if (commits) commits->painted();
}

bool Window::do_after_next_presentation_update(std::function<void()> hook) {
  std::shared_ptr<CommitLoop> commits;
  {
    std::lock_guard lock(mutex_);
    if (destroyed_ || !native_.webview.has_presentation_hook) return false;
    commits = commits_;
  }
  if (!commits) return false;
  commits->add_after_presentation(std::move(hook));
  return true;
}

void Window::set_commit_loop(std::shared_ptr<CommitLoop> commits) {
  std::lock_guard lock(mutex_);
  commits_ = std::move(commits);
}

void Window::request_close() {
  if (is_destroyed()) return;
  CloseRequest request;
  for (const auto& listener : listeners_->close_requested.live()) (*listener)(request);
  fire(WindowEvent{WindowEventKind::CloseRequested, position(), size()});
  if (!request.prevented()) destroy();
}

void Window::destroy() {
  WindowEvent event{};
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return;
    destroyed_ = true;
    state_.visible = false;
    focused_ = false;
    event = WindowEvent{WindowEventKind::Destroyed, *state_.position, state_.size};
  }
  listeners_->changes.call();
  fire(event);
}

ListenerHandle Window::on_event(WindowListener listener) {
  return listeners_->events.add(std::move(listener));
}

ListenerHandle Window::on_close_requested(CloseRequestedListener listener) {
  return listeners_->close_requested.add(std::move(listener));
}

ListenerHandle Window::on_change(WindowChangeListener listener) {
  return listeners_->changes.add(std::move(listener));
}

bool Window::key_down(const KeyDown& event) {
  if (is_destroyed()) return false;
  for (const auto& hook : listeners_->keys.live())
    if ((*hook)(event)) return true;
  return false;
}

ListenerHandle Window::on_key_down(KeyDownHook hook) {
  return listeners_->keys.add(std::move(hook));
}

}  // namespace kelvo::host
