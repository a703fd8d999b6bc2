#pragma once
// In-memory windows: the attributes a native window would have, kept as
// observable state, and the window events the core listens to. Attribute
// setters and the test hooks can be called from any thread; listeners are
// called synchronously on the thread that made the change, after the change
// is visible and with no lock held.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/host/native_window.h"

namespace kelvo::host {

class CommitLoop;

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const WindowPosition&) const = default;
};

struct WindowSize {
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  bool operator==(const WindowSize&) const = default;
};

// What makes a window a non-activating floating panel (launcher, HUD).
struct PanelAttributes {
  bool is_panel = false;
  bool non_activating = false;
  bool vibrancy = false;
  bool ignores_mouse = false;
  double alpha = 1.0;
  bool operator==(const PanelAttributes&) const = default;
};

// How a window is created: from the application configuration's window
// definitions, or at run time (onboarding, sticky notes).
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  WindowSize size;
  std::optional<WindowPosition> position;  // unset: centred by the host
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  PanelAttributes panel;
};

enum class WindowEventKind { Focused, Blurred, Moved, Resized, CloseRequested, Destroyed };
std::string_view to_string(WindowEventKind kind);

struct WindowEvent {
  WindowEventKind kind;
  WindowPosition position;  // Moved: the new position
  WindowSize size;          // Resized: the new size
};

// Lets a close-requested listener keep the window open.
class CloseRequest {
 public:
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

// A key pressed while the window is key: the key's hardware code and the
// modifier flags (macOS numbering, as the core's key handling expects).
struct KeyDown {
  std::uint16_t key_code = 0;
  std::uint64_t modifier_flags = 0;
};
// Answers true to consume the key, so that no later hook (nor the page) sees it.
using KeyDownHook = std::function<bool(const KeyDown&)>;

using WindowListener = std::function<void(const WindowEvent&)>;
using CloseRequestedListener = std::function<void(CloseRequest&)>;
// Called with the window after any attribute changed.
using WindowChangeListener = std::function<void()>;
// Keeps a listener registered; dropping it unregisters.
using ListenerHandle = std::shared_ptr<void>;

class Window : public std::enable_shared_from_this<Window> {
 public:
  explicit Window(WindowConfig config);

  const std::string& label() const { return label_; }

  // A copy of every attribute as it is now.
  WindowConfig snapshot() const;
  std::string url() const;
  std::string title() const;
  WindowSize size() const;
  WindowPosition position() const;
  bool is_visible() const;
  bool is_focused() const;
  bool is_destroyed() const;
  PanelAttributes panel() const;
  bool always_on_top() const;

  // Changes as the core makes them. Position and size changes fire Moved
  // and Resized when they change something; focus fires Focused/Blurred.
  void set_url(std::string url);
  void set_title(std::string title);
  void set_size(WindowSize size);
  void set_position(WindowPosition position);
  void show();
  void hide();
  void set_focus(bool focused);
  void set_panel(PanelAttributes panel);
  void set_always_on_top(bool on_top);
  void set_decorations(bool decorations);
  void set_skip_taskbar(bool skip);

  // The native frame in screen space (points, origin at the primary
  // display's bottom-left, y upwards). The position and size above are its
  // drag-space form (origin at the primary display's top-left), rounded.
  WindowRect frame() const;
  void set_frame(WindowRect frame);
  // The primary display's top edge in screen space, and the scale factor of
  // the window's display (pixels per point).
  void set_screen(double primary_top, double scale_factor);
  double scale_factor() const;
  // The outer position and the inner size in physical pixels (points times
  // the scale factor); nothing once the window is destroyed.
  std::optional<WindowPosition> outer_position_physical() const;
  std::optional<WindowSize> inner_size_physical() const;

  NativeWindowState native() const;
  void update_native(const std::function<void(NativeWindowState&)>& mutate);
  // Runs a script in the page; recorded in the native state.
  void eval(std::string script);
  // The page paints a frame: the web view's layer tree changes, and the
  // after-presentation hooks run at the next commit.
  void paint();
  // False (and the hook dropped) when the web view offers no such hook.
  bool do_after_next_presentation_update(std::function<void()> hook);
  // The compositor the window's pages paint into; the registry sets it.
  void set_commit_loop(std::shared_ptr<CommitLoop> commits);

  // The user (or a test) asks to close it: close-requested listeners run;
  // unless one prevents it, the window is destroyed.
  void request_close();
  // Destroys the window: fires Destroyed once; later changes are ignored.
  void destroy();

  ListenerHandle on_event(WindowListener listener);
  ListenerHandle on_close_requested(CloseRequestedListener listener);
  ListenerHandle on_change(WindowChangeListener listener);

  // The user (or a test) presses a key in this window: the hooks see it in
  // the order they were added; true when one consumed it.
  bool key_down(const KeyDown& event);
  ListenerHandle on_key_down(KeyDownHook hook);

 private:
  struct Listeners;
  template <class Mutate>
  void change(Mutate mutate, std::optional<WindowEventKind> event);
  void fire(const WindowEvent& event);

  const std::string label_;
  mutable std::mutex mutex_;
  WindowConfig state_;
  WindowRect drag_frame_;  // exact, in drag space
  double primary_top_ = 1080;
  double scale_factor_ = 1.0;
  NativeWindowState native_;
  std::shared_ptr<CommitLoop> commits_;
  bool focused_ = false;
  bool destroyed_ = false;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace kelvo::host
