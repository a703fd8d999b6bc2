// Hotkey grabs over XCB. The reader thread polls the connection together
// with a wake-up pipe, so that the destructor can stop it without closing the
// connection under it. XKB's detectable auto-repeat makes a held key send
// presses without releases between them; a press of a chord already down is
// a repeat and is dropped; a release reports the chord its press did.

#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_member
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvo/platform/hotkey_grabber.h"

namespace kelvo::platform {

namespace {

// The code is only a view; the text it points to must live as long as the table.
struct CodeSym {
  std::string_view code;
  xcb_keysym_t keysym;
};

// The W3C code of each chord key and the keysym the US layout gives it.
xcb_keysym_t keysym_of(std::string_view code) {
  static const std::vector<CodeSym> table = [] {
    std::vector<CodeSym> out;
    // Static because the table keeps views into these strings after the lambda returns; the same
    // holds for digits and functions.
    static std::array<std::string, 26> letters;
    for (int i = 0; i < 26; ++i) {
      letters[i] = std::string("Key") + char('A' + i);
      // Lower-case keysyms are what the keys give without Shift: i = 2 pairs "KeyC" with XK_a + 2,
      // which is XK_c.
      out.push_back({letters[i], xcb_keysym_t(XK_a + i)});
    }
    static std::array<std::string, 10> digits;
    for (int i = 0; i < 10; ++i) {
      digits[i] = "Digit" + std::to_string(i);
      out.push_back({digits[i], xcb_keysym_t(XK_0 + i)});
    }
    static std::array<std::string, 24> functions;
    for (int i = 0; i < 24; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
      functions[i] = "F" + std::to_string(i + 1);
#pragma GCC diagnostic pop
      out.push_back({functions[i], xcb_keysym_t(XK_F1 + i)});
    }
    for (const CodeSym& named : std::initializer_list<CodeSym>{{"Space", XK_space},
                                                               {"Minus", XK_minus},
                                                               {"Equal", XK_equal},
                                                               {"BracketLeft", XK_bracketleft},
                                                               {"BracketRight", XK_bracketright},
                                                               {"Backslash", XK_backslash},
                                                               {"Semicolon", XK_semicolon},
                                                               {"Quote", XK_apostrophe},
                                                               {"Backquote", XK_grave},
                                                               {"Comma", XK_comma},
                                                               {"Period", XK_period},
                                                               {"Slash", XK_slash},
                                                               {"ArrowUp", XK_Up},
                                                               {"ArrowDown", XK_Down},
                                                               {"ArrowLeft", XK_Left},
                                                               {"ArrowRight", XK_Right},
                                                               {"Home", XK_Home},
                                                               {"End", XK_End},
                                                               {"PageUp", XK_Prior},
                                                               {"PageDown", XK_Next},
                                                               {"Delete", XK_Delete},
                                                               {"Insert", XK_Insert}})
      out.push_back(named);
    return out;
  }();
  // An unknown code gives XCB_NO_SYMBOL, which keycodes_of turns into an empty list and grab into
  // an error.
  for (const auto& entry : table)
    if (entry.code == code) return entry.keysym;
  return XCB_NO_SYMBOL;
}

struct Grabbed {
  xcb_keycode_t keycode;
  std::uint16_t mask;
  bool operator<(const Grabbed& other) const {
    return std::tie(keycode, mask) < std::tie(other.keycode, other.mask);
  }
};

// Callers and the reader thread share one connection. start() fills the symbol table and modifier
// bits before the reader exists; from then on they are used under mutex_, as are the listener, the
// grabbed chords and the keys held down.
class X11HotkeyGrabber final : public HotkeyGrabber {
 public:
  static std::shared_ptr<X11HotkeyGrabber> open(const std::string& display) {
    if (display.empty()) return nullptr;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
      if (connection) xcb_disconnect(connection);
      return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it. If start() fails, dropping this
    // pointer runs the destructor, which copes with a pipe, symbol table or thread that was never
    // set up.
    auto grabber = std::shared_ptr<X11HotkeyGrabber>(new X11HotkeyGrabber(connection));
    if (!grabber->start()) return nullptr;
    return grabber;
  }

  ~X11HotkeyGrabber() override {
    // The reader waits in poll without a timeout, so the flag alone would not wake it; the byte in
    // the pipe does. The join must come before the descriptors, symbols and connection go, because
    // the reader uses them. A listener must not drop the last reference, as its thread cannot join
    // itself.
    stopping_ = true;
    if (wake_[1] >= 0) static_cast<void>(::write(wake_[1], "x", 1));
    if (reader_.joinable()) reader_.join();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
    if (symbols_) xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }

  void set_listener(Listener listener) override {
    std::lock_guard lock(mutex_);
    // handle() copies the listener out before calling it, so the former one may still get a call
    // that was under way.
    listener_ = std::move(listener);
  }

  Expected<void, std::string> grab(const GlobalHotkey& hotkey) override {
    std::lock_guard lock(mutex_);
    if (xcb_connection_has_error(connection_))
      return Unexpected(std::string("the X display does not answer"));
    auto grabbed = grab_locked(hotkey);
    if (!grabbed) return grabbed;
    // Remembered only after the server accepted the whole chord. Grabs are not counted: grabbing a
    // chord twice leaves one entry, and one release ends it.
    hotkeys_.insert(hotkey);
    return {};
  }

  void release(const GlobalHotkey& hotkey) override {
    std::lock_guard lock(mutex_);
    // A chord that was never grabbed sends nothing to the server.
    if (hotkeys_.erase(hotkey) == 0) return;
    ungrab_locked(hotkey);
    // The ungrab requests wait in XCB's output buffer until they are flushed.
    xcb_flush(connection_);
  }

 private:
  // Grabs go on the root window of the display's first screen.
  explicit X11HotkeyGrabber(xcb_connection_t* connection)
      : connection_(connection),
        root_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root) {}

  bool start() {
    if (::pipe(wake_.data()) != 0) return false;
    symbols_ = xcb_key_symbols_alloc(connection_);
    if (!symbols_) return false;
    enable_detectable_repeat();
    // Needs symbols_, which turns the keycodes of the modifier map into keysyms. The thread starts
    // last, so none of this setup needs the lock.
    read_modifier_map();
    reader_ = std::thread([this] { read_events(); });
    return true;
  }

  void enable_detectable_repeat() {
    auto use = xcb_xkb_use_extension_reply(
        connection_,
        xcb_xkb_use_extension(connection_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    // Without XKB the server keeps its usual auto-repeat, which sends a release before each
    // repeated press.
    if (!use) return;
    std::free(use);
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    std::free(xcb_xkb_per_client_flags_reply(
        connection_,
        xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
        nullptr));
  }

  // The mod bits Alt, Super and Num Lock sit on in the server's modifier map.
  void read_modifier_map() {
    alt_ = super_ = num_lock_ = 0;
    auto reply =
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    // Without a reply the bits stay 0: mask_of then falls back to Mod1 for Alt and Mod4 for Super,
    // and lock_variants leaves Num Lock out.
    if (!reply) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per = reply->keycodes_per_modifier;
    // The map has eight rows of per codes, in the order of the mask bits. With per = 4, row 3
    // starts at index 12 and stands for 1 << 3 = 8, the Mod1 mask. A code of 0 marks an unused
    // slot.
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < per; ++i) {
        const xcb_keycode_t code = codes[modifier * per + i];
        if (code == 0) continue;
        for (int column = 0; column < 4; ++column) {
          const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols_, code, column);
          const auto bit = static_cast<std::uint16_t>(1U << modifier);
          // Alt and Super keep the first row they are found on, so a second key on a later row
          // does not move the bit.
          if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L) alt_ = alt_ ? alt_ : bit;
          if (sym == XK_Super_L || sym == XK_Super_R) super_ = super_ ? super_ : bit;
          if (sym == XK_Num_Lock) num_lock_ = bit;
        }
      }
    }
    std::free(reply);
  }

  // With alt_ at 8, Control and Alt give 4 | 8 = 12. Grabbing, ungrabbing and matching all go
  // through here, so they agree as long as the modifier bits stay the same.
  std::uint16_t mask_of(const GlobalHotkey& hotkey) const {
    std::uint16_t mask = 0;
    if (hotkey.modifiers & kModControl) mask |= XCB_MOD_MASK_CONTROL;
    if (hotkey.modifiers & kModShift) mask |= XCB_MOD_MASK_SHIFT;
    if (hotkey.modifiers & kModAlt) mask |= alt_ ? alt_ : std::uint16_t(XCB_MOD_MASK_1);
    if (hotkey.modifiers & kModSuper) mask |= super_ ? super_ : std::uint16_t(XCB_MOD_MASK_4);
    return mask;
  }

  // A key grab matches the modifier state exactly, so a chord needs its own grab for each state of
  // Caps Lock and Num Lock. With num_lock_ at 16 the variants are 0, 2, 16 and 18; Control, 4, is
  // then grabbed as 4, 6, 20 and 22.
  std::vector<std::uint16_t> lock_variants() const {
    std::vector<std::uint16_t> out = {0, XCB_MOD_MASK_LOCK};
    if (num_lock_) {
      out.push_back(num_lock_);
      out.push_back(static_cast<std::uint16_t>(num_lock_ | XCB_MOD_MASK_LOCK));
    }
    return out;
  }

  std::vector<xcb_keycode_t> keycodes_of(const GlobalHotkey& hotkey) const {
    std::vector<xcb_keycode_t> out;
    const xcb_keysym_t sym = keysym_of(hotkey.code);
    if (sym == XCB_NO_SYMBOL) return out;
    // The array ends with XCB_NO_SYMBOL and is ours to free; it is null when no key has the
    // keysym. Several keys may carry the same one, and each of them is used.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, sym);
    for (xcb_keycode_t* c = codes; c && *c != XCB_NO_SYMBOL; ++c) out.push_back(*c);
    std::free(codes);
    return out;
  }

  // The caller holds mutex_. The chord is grabbed on each of its keys in each lock variant, or not
  // at all.
  Expected<void, std::string> grab_locked(const GlobalHotkey& hotkey) {
    const auto keycodes = keycodes_of(hotkey);
    if (keycodes.empty()) return Unexpected("no key of the keyboard types " + hotkey.code);
    const std::uint16_t mask = mask_of(hotkey);
    // The requests are all sent before the first answer is awaited, which saves a round trip for
    // each: one key with four lock variants makes four requests.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : keycodes)
      for (std::uint16_t lock : lock_variants())
        cookies.push_back(xcb_grab_key_checked(connection_, 1, root_,
                                               static_cast<std::uint16_t>(mask | lock), code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    // No early exit on a refusal, because each checked request has to have its error collected.
    for (auto cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        refused = true;
        std::free(error);
      }
    }
    if (refused) {
      // Some variants may have been granted before another was refused. Ungrabbing one that this
      // client does not hold has no effect, so the whole chord can be undone.
      ungrab_locked(hotkey);
      xcb_flush(connection_);
      return Unexpected(std::string("the chord is grabbed by another program"));
    }
    return {};
  }

  void ungrab_locked(const GlobalHotkey& hotkey) {
    const std::uint16_t mask = mask_of(hotkey);
    for (xcb_keycode_t code : keycodes_of(hotkey))
      for (std::uint16_t lock : lock_variants())
        xcb_ungrab_key(connection_, code, root_, static_cast<std::uint16_t>(mask | lock));
  }

  // After a keymap change the same chords sit on other codes and bits.
  void regrab_all() {
    // ungrab_locked works out codes and masks from symbols_ and the modifier bits, the only record
    // of what was grabbed, so it has to run before either changes.
    for (const auto& hotkey : hotkeys_) ungrab_locked(hotkey);
    xcb_refresh_keyboard_mapping(symbols_, nullptr);
    read_modifier_map();
    for (const auto& hotkey : hotkeys_) static_cast<void>(grab_locked(hotkey));
    xcb_flush(connection_);
  }

  std::optional<GlobalHotkey> hotkey_of(xcb_keycode_t code, std::uint16_t state) const {
    // Keeps only the four chord modifiers, so lock and mouse button bits do not spoil the match.
    // With alt_ at 8 and super_ at 64 the mask is 77; Control with Caps Lock and Num Lock at 16
    // arrives as 22, and 22 & 77 = 4, plain Control.
    const std::uint16_t wanted = mask_of({kModControl | kModAlt | kModShift | kModSuper, ""});
    const std::uint16_t held = state & wanted;
    for (const auto& hotkey : hotkeys_) {
      if (mask_of(hotkey) != held) continue;
      for (xcb_keycode_t candidate : keycodes_of(hotkey))
        if (candidate == code) return hotkey;
    }
    return std::nullopt;
  }

  void read_events() {
    std::array<pollfd, 2> fds = {pollfd{xcb_get_file_descriptor(connection_), POLLIN, 0},
                                 pollfd{wake_[0], POLLIN, 0}};
    while (!stopping_ && !xcb_connection_has_error(connection_)) {
      // The queue is emptied before the wait because events XCB has already read from the socket,
      // for instance while awaiting a reply, do not make poll return.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        handle(event);
        std::free(event);
      }
      // A signal may interrupt the wait; the loop then goes round again.
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  void handle(xcb_generic_event_t* event) {
    // The top bit marks events sent by another client and is no part of the type: 0x82 becomes 2,
    // a key press.
    const std::uint8_t type = event->response_type & 0x7F;
    Listener listener;
    std::optional<GlobalHotkey> hotkey;
    bool pressed = false;
    {
      // The lock covers the lookup but not the listener call at the end, so a listener may call
      // grab or release; mutex_ is not recursive.
      std::lock_guard lock(mutex_);
      if (type == XCB_MAPPING_NOTIFY) {
        regrab_all();
        return;
      }
      if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
      // Press and release events share one layout, so this cast serves both.
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      pressed = type == XCB_KEY_PRESS;
      if (pressed) {
        if (down_.contains(key->detail)) return;  // auto-repeat
        // A press that matches no chord is not put in down_, so its release is dropped as well.
        hotkey = hotkey_of(key->detail, key->state);
        if (hotkey) down_.emplace(key->detail, *hotkey);
      } else {
        // The modifiers may be let go first: the release is the pressed chord's.
        auto held = down_.find(key->detail);
        if (held == down_.end()) return;
        hotkey = held->second;
        down_.erase(held);
      }
      listener = listener_;
    }
    if (hotkey && listener) listener(*hotkey, pressed);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_key_symbols_t* symbols_ = nullptr;
  // The read end comes first and is polled by the reader; the destructor writes to the second. -1
  // marks an end that was never opened.
  std::array<int, 2> wake_ = {-1, -1};
  // Atomic because the reader tests it without taking mutex_.
  std::atomic<bool> stopping_{false};
  std::thread reader_;

  std::mutex mutex_;
  Listener listener_;
  std::set<GlobalHotkey> hotkeys_;
  // Maps each held key to the chord its press reported, which serves both to spot repeats and to
  // name the chord on release.
  std::map<xcb_keycode_t, GlobalHotkey> down_;
  // 0 means that the modifier map showed no key for this modifier.
  std::uint16_t alt_ = 0;
  std::uint16_t super_ = 0;
  std::uint16_t num_lock_ = 0;
};

}  // namespace

// Gives null when the display name is empty, the connection fails or the setup cannot be
// completed, so callers must check.
std::shared_ptr<HotkeyGrabber> make_x11_hotkey_grabber(const std::string& display) {
  return X11HotkeyGrabber::open(display);
}

}  // namespace kelvo::platform
