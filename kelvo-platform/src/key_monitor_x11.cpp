#include "kelvo/base/log.h"
#include "kelvo/platform/key_input_x11.h"

// Xlib's macros (Success, None, Status) come after our own headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cerrno>
#include <optional>
#include <thread>

namespace kelvo::platform {

namespace {

// The keymap of the core keyboard, read once at start over an XCB
// connection (xkbcommon-x11 speaks XCB), with Shift and Lock as the only
// modifiers that change what a key types.
class Keymap {
 public:
  static std::unique_ptr<Keymap> load(const std::string& display) {
    auto keymap = std::unique_ptr<Keymap>(new Keymap);
    keymap->connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(keymap->connection_)) return nullptr;
    if (!xkb_x11_setup_xkb_extension(
            keymap->connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
      return nullptr;
    keymap->context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!keymap->context_) return nullptr;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(keymap->connection_);
    keymap->keymap_ = xkb_x11_keymap_new_from_device(keymap->context_, keymap->connection_, device,
                                                     XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap->keymap_) return nullptr;
    keymap->state_ = xkb_state_new(keymap->keymap_);
    if (!keymap->state_) return nullptr;
    keymap->shift_ = xkb_keymap_mod_get_index(keymap->keymap_, XKB_MOD_NAME_SHIFT);
    keymap->lock_ = xkb_keymap_mod_get_index(keymap->keymap_, XKB_MOD_NAME_CAPS);
    return keymap;
  }

  ~Keymap() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
    if (connection_) xcb_disconnect(connection_);
  }

  // Updates Shift and Lock; answers the key's classification, or nothing
  // for a key that only changes modifiers or is released.
  std::optional<ClassifiedKey> key(xkb_keycode_t code, bool pressed) {
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, code);
    if (sym == XKB_KEY_Shift_L || sym == XKB_KEY_Shift_R) {
      shift_down_ += pressed ? 1 : (shift_down_ > 0 ? -1 : 0);
      update_mask();
      return std::nullopt;
    }
    if (!pressed) return std::nullopt;
    if (sym == XKB_KEY_Caps_Lock) {
      locked_ = !locked_;
      update_mask();
      return std::nullopt;
    }
    switch (sym) {
      case XKB_KEY_Return:
      case XKB_KEY_KP_Enter:
      case XKB_KEY_Tab:
      case XKB_KEY_ISO_Left_Tab:
      case XKB_KEY_Escape:
      case XKB_KEY_Left:
      case XKB_KEY_Right:
      case XKB_KEY_Up:
      case XKB_KEY_Down:
        return ClassifiedKey::reset();
      case XKB_KEY_BackSpace:
      case XKB_KEY_Delete:
        return ClassifiedKey::erase();
      default:
        break;
    }
    std::array<char, 64> text{};
    const int length = xkb_state_key_get_utf8(state_, code, text.data(), text.size());
    if (length <= 0) return std::nullopt;
    return ClassifiedKey::typed(std::string(text.data(), static_cast<std::size_t>(length)));
  }

 private:
  Keymap() = default;

  void update_mask() {
    const xkb_mod_mask_t depressed =
        shift_down_ > 0 && shift_ != XKB_MOD_INVALID ? (1u << shift_) : 0;
    const xkb_mod_mask_t locked = locked_ && lock_ != XKB_MOD_INVALID ? (1u << lock_) : 0;
    xkb_state_update_mask(state_, depressed, 0, locked, 0, 0, 0);
  }

  xcb_connection_t* connection_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  xkb_mod_index_t shift_ = XKB_MOD_INVALID;
  xkb_mod_index_t lock_ = XKB_MOD_INVALID;
  int shift_down_ = 0;
  bool locked_ = false;
};

Display* open_display(const std::string& name) {
  static const bool threads = XInitThreads() != 0;
  static_cast<void>(threads);
  return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

// Whether the display has XInput2 2.1 (raw events on the root window).
bool has_xinput21(Display* display, int* opcode) {
  int event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) return false;
  int major = 2, minor = 1;
  return XIQueryVersion(display, &major, &minor) == Success &&
         (major > 2 || (major == 2 && minor >= 1));
}

class X11KeyMonitor final : public GlobalKeyMonitor {
 public:
  explicit X11KeyMonitor(std::string display) : display_name_(std::move(display)) {}

  ~X11KeyMonitor() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      static_cast<void>(::write(wake_fd_, &one, sizeof one));
      thread_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (display_) XCloseDisplay(display_);
  }

  bool available() override {
    Display* display = open_display(display_name_);
    if (!display) return false;
    int opcode = 0;
    const bool ok = has_xinput21(display, &opcode);
    XCloseDisplay(display);
    return ok;
  }

  Expected<void, PlatformError> start(KeyMonitorCallbacks callbacks) override {
    if (thread_.joinable()) return {};
    Display* display = open_display(display_name_);
    if (!display) return Unexpected(PlatformError::os_api("no X display answers"));
    int opcode = 0;
    if (!has_xinput21(display, &opcode)) {
      XCloseDisplay(display);
      return Unexpected(PlatformError::unsupported("the X display lacks XInput2 2.1"));
    }
    auto keymap = Keymap::load(display_name_);
    if (!keymap) {
      XCloseDisplay(display);
      return Unexpected(PlatformError::os_api("the X keymap cannot be read"));
    }
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) {
      XCloseDisplay(display);
      return Unexpected(PlatformError::os_api("eventfd failed"));
    }
    display_ = display;
    opcode_ = opcode;
    thread_ = std::thread([this, callbacks = std::move(callbacks), map = std::move(keymap)] {
      run(callbacks, *map);
    });
    return {};
  }

 private:
  // Each key is classified and dispatched as it arrives, so whether it
  // counts is decided by the state at that moment.
  void run(const KeyMonitorCallbacks& callbacks, Keymap& keymap) {
    std::array<pollfd, 2> fds{{{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_ ||
            !XGetEventData(display_, cookie))
          continue;
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
          const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
          if (auto key = keymap.key(static_cast<xkb_keycode_t>(raw->detail),
                                    cookie->evtype == XI_RawKeyPress))
            dispatch_key(callbacks, *key);
        }
        XFreeEventData(display_, cookie);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
  }

  std::string display_name_;
  Display* display_ = nullptr;
  int opcode_ = 0;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<GlobalKeyMonitor> make_x11_key_monitor(std::string display) {
  return std::make_shared<X11KeyMonitor>(std::move(display));
}

}  // namespace kelvo::platform
