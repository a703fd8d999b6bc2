// The window system over XCB and its EWMH and ICCCM helpers. One connection,
// used under a mutex; a connection the server closed is dropped and the next
// call opens a new one. Every request that needs the window manager is a
// client message to the root, as a pager sends it, so a stuck manager never
// stalls a call.

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>

#include "kelvo/platform/window_system.h"
#include "x11_client_pid.h"
#include "x11_window_icon.h"

namespace kelvo::platform {

namespace {

// Titles longer than this are cut: a window may set megabytes.
constexpr std::uint32_t kMaxTitleBytes = 4096;
// Of an icon property, no more than this many cardinals (4 MiB) are read.
constexpr std::uint32_t kMaxIconCardinals = 1U << 20;

template <class T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

class X11Session {
 public:
  static std::unique_ptr<X11Session> open(const std::string& display) {
    if (display.empty()) return nullptr;
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen_number);
    if (!connection || xcb_connection_has_error(connection)) {
      if (connection) xcb_disconnect(connection);
      return nullptr;
    }
    auto session = std::unique_ptr<X11Session>(new X11Session(connection, screen_number));
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &session->ewmh_);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&session->ewmh_, cookies, nullptr)) return nullptr;
    session->ewmh_ready_ = true;
    return session;
  }
  ~X11Session() {
    if (ewmh_ready_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(connection_);
  }
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  bool broken() const { return xcb_connection_has_error(connection_) != 0; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_ewmh_connection_t* ewmh() { return &ewmh_; }
  int screen_number() const { return screen_number_; }
  xcb_window_t root() const { return ewmh_.screens[screen_number_]->root; }

 private:
  X11Session(xcb_connection_t* connection, int screen_number)
      : connection_(connection), screen_number_(screen_number) {}

  xcb_connection_t* connection_;
  int screen_number_;
  xcb_ewmh_connection_t ewmh_{};
  bool ewmh_ready_ = false;
};

bool holds_atom(const xcb_ewmh_get_atoms_reply_t& atoms, xcb_atom_t atom) {
  return std::find(atoms.atoms, atoms.atoms + atoms.atoms_len, atom) !=
         atoms.atoms + atoms.atoms_len;
}

std::string cut(const char* text, std::uint32_t length) {
  return {text, std::min(length, kMaxTitleBytes)};
}

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(std::string display) : display_(std::move(display)) {}

  bool available() override {
    std::lock_guard lock(mutex_);
    return session() != nullptr;
  }

  std::vector<ManagedWindow> windows() override {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return {};
    xcb_ewmh_get_windows_reply_t stacking;
    if (!xcb_ewmh_get_client_list_stacking_reply(
            x->ewmh(), xcb_ewmh_get_client_list_stacking(x->ewmh(), x->screen_number()), &stacking,
            nullptr))
      return {};
    std::vector<xcb_window_t> ids(stacking.windows, stacking.windows + stacking.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&stacking);
    std::optional<std::uint32_t> desktop;
    std::uint32_t current = 0;
    if (xcb_ewmh_get_current_desktop_reply(
            x->ewmh(), xcb_ewmh_get_current_desktop(x->ewmh(), x->screen_number()), &current,
            nullptr))
      desktop = current;
    // Every request of every window goes out before the first reply is read: one
    // round trip for the list instead of one per property.
    std::vector<PendingWindow> pending;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) pending.push_back(ask(*x, *it));
    std::vector<ManagedWindow> out;
    for (auto& window : pending)
      if (auto described = collect(*x, window, desktop)) out.push_back(std::move(*described));
    return out;
  }

  Expected<std::uint32_t, std::string> active_window() override {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return Unexpected(no_display());
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(x->ewmh(),
                                          xcb_ewmh_get_active_window(x->ewmh(), x->screen_number()),
                                          &active, nullptr) ||
        active == XCB_NONE)
      return Unexpected(std::string("no window is active"));
    return active;
  }

  std::optional<std::int32_t> selection_owner_pid(const std::string& selection) override {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return std::nullopt;
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        x->connection(),
        xcb_intern_atom(x->connection(), 1, static_cast<std::uint16_t>(selection.size()),
                        selection.data()),
        nullptr));
    if (!atom || atom->atom == XCB_NONE) return std::nullopt;
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        x->connection(), xcb_get_selection_owner(x->connection(), atom->atom), nullptr));
    if (!owner || owner->owner == XCB_NONE) return std::nullopt;
    const std::int32_t pid = x11_client_pid(x->connection(), owner->owner);
    if (pid < 1) return std::nullopt;
    return pid;
  }

  std::optional<std::int32_t> active_window_pid() override {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return std::nullopt;
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(x->ewmh(),
                                          xcb_ewmh_get_active_window(x->ewmh(), x->screen_number()),
                                          &active, nullptr) ||
        active == XCB_NONE)
      return std::nullopt;
    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(x->ewmh(), xcb_ewmh_get_wm_pid(x->ewmh(), active), &pid,
                                  nullptr) &&
        pid > 0)
      return static_cast<std::int32_t>(pid);
    const std::int32_t recorded = x11_client_pid(x->connection(), active);
    if (recorded <= 0) return std::nullopt;
    return recorded;
  }

  Expected<ScreenRect, std::string> outer_frame(std::uint32_t window) override {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return Unexpected(no_display());
    auto frame = frame_of(*x, window);
    if (!frame) return Unexpected(std::string("the window is gone"));
    return *frame;
  }

  std::optional<std::string> window_icon(std::uint32_t window, std::uint32_t size) override {
    Reply<xcb_get_property_reply_t> icon;
    {
      std::lock_guard lock(mutex_);
      X11Session* x = session();
      if (!x) return std::nullopt;
      icon.reset(xcb_get_property_reply(
          x->connection(),
          xcb_get_property(x->connection(), 0, window, x->ewmh()->_NET_WM_ICON, XCB_ATOM_CARDINAL,
                           0, kMaxIconCardinals),
          nullptr));
    }
    if (!icon || icon->type != XCB_ATOM_CARDINAL || icon->format != 32) return std::nullopt;
    const std::span<const std::uint32_t> cardinals(
        static_cast<const std::uint32_t*>(xcb_get_property_value(icon.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(icon.get())) / 4);
    return window_icon_png(cardinals, size);
  }

  Expected<void, std::string> activate(std::uint32_t window) override {
    return request([&](X11Session& x) {
      xcb_ewmh_request_change_active_window(x.ewmh(), x.screen_number(), window,
                                            XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                            XCB_NONE);
    });
  }

  Expected<void, std::string> close(std::uint32_t window) override {
    return request([&](X11Session& x) {
      xcb_ewmh_request_close_window(x.ewmh(), x.screen_number(), window, XCB_CURRENT_TIME,
                                    XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    });
  }

  Expected<void, std::string> move_resize(std::uint32_t window, ScreenRect outer) override {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return Unexpected(no_display());
    const auto extents = extents_of(*x, window);
    // North-west gravity places the frame's corner; the size is the client's.
    const double width = outer.width - extents.left - extents.right;
    const double height = outer.height - extents.top - extents.bottom;
    const auto flags = static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
        XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y |
        XCB_EWMH_MOVERESIZE_WINDOW_WIDTH | XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT);
    xcb_ewmh_request_moveresize_window(
        x->ewmh(), x->screen_number(), window, XCB_GRAVITY_NORTH_WEST,
        XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, flags, pixel(outer.x), pixel(outer.y),
        static_cast<std::uint32_t>(std::max<std::int32_t>(1, pixel(width))),
        static_cast<std::uint32_t>(std::max<std::int32_t>(1, pixel(height))));
    return flushed(*x);
  }

  Expected<void, std::string> set_fullscreen(std::uint32_t window, bool enable) override {
    return request([&](X11Session& x) {
      xcb_ewmh_request_change_wm_state(x.ewmh(), x.screen_number(), window,
                                       enable ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                                       x.ewmh()->_NET_WM_STATE_FULLSCREEN, XCB_NONE,
                                       XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    });
  }

  Expected<std::vector<MonitorArea>, std::string> monitors() override {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return Unexpected(no_display());
    std::vector<MonitorArea> out;
    Reply<xcb_randr_get_monitors_reply_t> listed(xcb_randr_get_monitors_reply(
        x->connection(), xcb_randr_get_monitors(x->connection(), x->root(), 1), nullptr));
    if (listed) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const ScreenRect frame{double(it.data->x), double(it.data->y), double(it.data->width),
                               double(it.data->height)};
        out.push_back({frame, frame, it.data->primary != 0});
      }
    }
    if (out.empty()) {
      const xcb_screen_t* screen = x->ewmh()->screens[x->screen_number()];
      const ScreenRect frame{0, 0, double(screen->width_in_pixels),
                             double(screen->height_in_pixels)};
      out.push_back({frame, frame});
    }
    reserve_struts(*x, out);
    return out;
  }

  std::optional<ScreenPoint> pointer() override {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return std::nullopt;
    Reply<xcb_query_pointer_reply_t> at(xcb_query_pointer_reply(
        x->connection(), xcb_query_pointer(x->connection(), x->root()), nullptr));
    if (!at) return std::nullopt;
    return ScreenPoint{double(at->root_x), double(at->root_y)};
  }

 private:
  static std::string no_display() { return "the X display does not answer"; }
  static std::int32_t pixel(double value) {
    return static_cast<std::int32_t>(std::clamp(value, -32768.0, 32767.0));
  }

  X11Session* session() {
    if (session_ && session_->broken()) session_.reset();
    if (!session_) session_ = X11Session::open(display_);
    return session_.get();
  }

  template <class Send>
  Expected<void, std::string> request(Send send) {
    std::lock_guard lock(mutex_);
    X11Session* x = session();
    if (!x) return Unexpected(no_display());
    send(*x);
    return flushed(*x);
  }

  static Expected<void, std::string> flushed(X11Session& x) {
    if (xcb_flush(x.connection()) <= 0) return Unexpected(no_display());
    return {};
  }

  static xcb_ewmh_get_extents_reply_t extents_of(X11Session& x, xcb_window_t window) {
    xcb_ewmh_get_extents_reply_t extents{};
    if (!xcb_ewmh_get_frame_extents_reply(x.ewmh(), xcb_ewmh_get_frame_extents(x.ewmh(), window),
                                          &extents, nullptr))
      extents = {};
    return extents;
  }

  static std::optional<ScreenRect> frame_of(X11Session& x, xcb_window_t window) {
    auto geometry_cookie = xcb_get_geometry(x.connection(), window);
    auto place_cookie = xcb_translate_coordinates(x.connection(), window, x.root(), 0, 0);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.connection(), geometry_cookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(x.connection(), place_cookie, nullptr));
    if (!geometry || !place) return std::nullopt;
    const auto extents = extents_of(x, window);
    return ScreenRect{double(place->dst_x) - extents.left, double(place->dst_y) - extents.top,
                      double(geometry->width) + extents.left + extents.right,
                      double(geometry->height) + extents.top + extents.bottom};
  }

  struct PendingWindow {
    xcb_window_t id;
    xcb_get_property_cookie_t desktop, types, states, pid, wm_class, net_name, wm_name, extents;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t place;
  };

  static PendingWindow ask(X11Session& x, xcb_window_t id) {
    auto* ewmh = x.ewmh();
    return {id,
            xcb_ewmh_get_wm_desktop(ewmh, id),
            xcb_ewmh_get_wm_window_type(ewmh, id),
            xcb_ewmh_get_wm_state(ewmh, id),
            xcb_ewmh_get_wm_pid(ewmh, id),
            xcb_icccm_get_wm_class(x.connection(), id),
            xcb_ewmh_get_wm_name(ewmh, id),
            xcb_icccm_get_wm_name(x.connection(), id),
            xcb_ewmh_get_frame_extents(ewmh, id),
            xcb_get_geometry(x.connection(), id),
            xcb_translate_coordinates(x.connection(), id, x.root(), 0, 0)};
  }

  // Reads every reply of the window, also those of a window it then leaves out.
  static std::optional<ManagedWindow> collect(X11Session& x, PendingWindow& p,
                                              std::optional<std::uint32_t> desktop) {
    auto* ewmh = x.ewmh();
    xcb_connection_t* c = x.connection();
    bool listed = true;
    ManagedWindow window;
    window.id = p.id;

    std::uint32_t on = 0;
    if (xcb_ewmh_get_wm_desktop_reply(ewmh, p.desktop, &on, nullptr) && desktop && on != *desktop &&
        on != 0xFFFFFFFFU)
      listed = false;
    xcb_ewmh_get_atoms_reply_t types;
    if (xcb_ewmh_get_wm_window_type_reply(ewmh, p.types, &types, nullptr)) {
      listed = listed && (holds_atom(types, ewmh->_NET_WM_WINDOW_TYPE_NORMAL) ||
                          holds_atom(types, ewmh->_NET_WM_WINDOW_TYPE_DIALOG));
      xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    xcb_ewmh_get_atoms_reply_t states;
    if (xcb_ewmh_get_wm_state_reply(ewmh, p.states, &states, nullptr)) {
      listed = listed && !holds_atom(states, ewmh->_NET_WM_STATE_SKIP_TASKBAR);
      window.hidden = holds_atom(states, ewmh->_NET_WM_STATE_HIDDEN);
      xcb_ewmh_get_atoms_reply_wipe(&states);
    }
    std::uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(ewmh, p.pid, &pid, nullptr)) window.pid = std::int32_t(pid);
    xcb_icccm_get_wm_class_reply_t wm_class;
    if (xcb_icccm_get_wm_class_reply(c, p.wm_class, &wm_class, nullptr)) {
      if (wm_class.instance_name) window.wm_instance = wm_class.instance_name;
      if (wm_class.class_name) window.wm_class = wm_class.class_name;
      xcb_icccm_get_wm_class_reply_wipe(&wm_class);
    }
    xcb_ewmh_get_utf8_strings_reply_t name;
    if (xcb_ewmh_get_wm_name_reply(ewmh, p.net_name, &name, nullptr)) {
      window.title = cut(name.strings, name.strings_len);
      xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    }
    xcb_icccm_get_text_property_reply_t legacy;
    if (xcb_icccm_get_wm_name_reply(c, p.wm_name, &legacy, nullptr)) {
      if (window.title.empty()) window.title = cut(legacy.name, legacy.name_len);
      xcb_icccm_get_text_property_reply_wipe(&legacy);
    }
    xcb_ewmh_get_extents_reply_t extents{};
    if (!xcb_ewmh_get_frame_extents_reply(ewmh, p.extents, &extents, nullptr)) extents = {};
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(c, p.place, nullptr));
    if (!listed || !geometry || !place) return std::nullopt;  // not listed, or gone meanwhile
    window.frame = {double(place->dst_x) - extents.left, double(place->dst_y) - extents.top,
                    double(geometry->width) + extents.left + extents.right,
                    double(geometry->height) + extents.top + extents.bottom};
    if (window.pid <= 0) window.pid = x11_client_pid(x.connection(), p.id);
    return window;
  }

  // Each dock's partial strut narrows the work area of the monitors it borders.
  static void reserve_struts(X11Session& x, std::vector<MonitorArea>& monitors) {
    xcb_ewmh_get_windows_reply_t clients;
    if (!xcb_ewmh_get_client_list_reply(
            x.ewmh(), xcb_ewmh_get_client_list(x.ewmh(), x.screen_number()), &clients, nullptr))
      return;
    std::vector<xcb_window_t> ids(clients.windows, clients.windows + clients.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&clients);
    const xcb_screen_t* screen = x.ewmh()->screens[x.screen_number()];
    const double screen_width = screen->width_in_pixels;
    const double screen_height = screen->height_in_pixels;
    std::vector<xcb_get_property_cookie_t> asked;
    for (xcb_window_t id : ids) asked.push_back(xcb_ewmh_get_wm_strut_partial(x.ewmh(), id));
    for (auto cookie : asked) {
      xcb_ewmh_wm_strut_partial_t strut{};
      if (!xcb_ewmh_get_wm_strut_partial_reply(x.ewmh(), cookie, &strut, nullptr)) continue;
      for (auto& monitor : monitors) {
        ScreenRect& work = monitor.work_area;
        const ScreenRect& f = monitor.frame;
        const auto spans = [](double start, double end, double from, double length) {
          return end >= start && start < from + length && end >= from;
        };
        if (strut.top > 0 && spans(strut.top_start_x, strut.top_end_x, f.x, f.width)) {
          const double edge = std::max(work.y, double(strut.top));
          work.height -= edge - work.y;
          work.y = edge;
        }
        if (strut.bottom > 0 && spans(strut.bottom_start_x, strut.bottom_end_x, f.x, f.width))
          work.height = std::min(work.y + work.height, screen_height - strut.bottom) - work.y;
        if (strut.left > 0 && spans(strut.left_start_y, strut.left_end_y, f.y, f.height)) {
          const double edge = std::max(work.x, double(strut.left));
          work.width -= edge - work.x;
          work.x = edge;
        }
        if (strut.right > 0 && spans(strut.right_start_y, strut.right_end_y, f.y, f.height))
          work.width = std::min(work.x + work.width, screen_width - strut.right) - work.x;
      }
    }
  }

  const std::string display_;
  std::mutex mutex_;
  std::unique_ptr<X11Session> session_;
};

}  // namespace

std::shared_ptr<WindowSystem> make_x11_window_system(std::string display) {
  return std::make_shared<X11WindowSystem>(std::move(display));
}

}  // namespace kelvo::platform
