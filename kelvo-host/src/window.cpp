#include "kelvo/host/window.h"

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
};

Window::Window(WindowConfig config)
    : label_(config.label), state_(std::move(config)), listeners_(std::make_shared<Listeners>()) {
  focused_ = state_.visible && state_.focus;
  state_.position = state_.position.value_or(WindowPosition{});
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
  change([&] { return assign(state_.size, size); }, WindowEventKind::Resized);
}
void Window::set_position(WindowPosition position) {
  change([&] { return assign(state_.position, std::optional(position)); }, WindowEventKind::Moved);
}
void Window::show() {
  change([&] { return assign(state_.visible, true); }, std::nullopt);
}
void Window::hide() {
  bool was_focused = is_focused();
  change([&] { return assign(state_.visible, false); }, std::nullopt);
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

}  // namespace kelvo::host
