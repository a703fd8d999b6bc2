// The desktop portal's colour scheme: read once at start (ReadOne, or Read
// on portals older than version 2) and kept current by SettingChanged.

#include <cstring>
#include <vector>

#include "dbus_bus_loop.h"
#include "kelvo/platform/system_appearance.h"

namespace kelvo::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// In microseconds, as sd_bus_call expects: 2 seconds for each method tried.
constexpr std::uint64_t kReadTimeoutUs = 2'000'000;

// The scheme at the read position: a "u", possibly inside one or two "v".
std::optional<bool> read_scheme(sd_bus_message* m) {
  // Three passes allow two wrappers and the value. A reply of "v" holding "v" holding "u" enters a
  // variant at depth 0 and at depth 1, then reads the number at depth 2; a third wrapper ends the
  // loop with nullopt.
  for (int depth = 0; depth < 3; ++depth) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) return std::nullopt;
    if (type == 'u') {
      std::uint32_t scheme = 0;
      if (sd_bus_message_read_basic(m, 'u', &scheme) < 0) return std::nullopt;
      if (scheme == 1) return true;
      // In the portal's scheme 0 is no preference, 1 prefers dark and 2 prefers light, so "no
      // preference" is reported as not dark. Other numbers are unknown, not false.
      if (scheme == 0 || scheme == 2) return false;
      return std::nullopt;
    }
    if (type != 'v' || sd_bus_message_enter_container(m, 'v', contents) < 0) return std::nullopt;
  }
  return std::nullopt;
}

// Tries the newer method first and moves on to the older one only if the portal says the method is
// unknown. A timeout or another error ends the search with nullopt, so a portal that hangs is not
// waited for twice.
std::optional<bool> read_portal(sd_bus* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &request, kPortalName, kPortalPath,
                                           kSettingsInterface, method);
    if (r >= 0) r = sd_bus_message_append(request, "ss", kNamespace, kKey);
    if (r >= 0) r = sd_bus_call(bus, request, kReadTimeoutUs, &error, &reply);
    // Must be read before sd_bus_error_free() below clears the name.
    const bool unknown_method = sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD);
    std::optional<bool> scheme;
    // The scheme is copied out as a plain value here, because the reply it is read from is
    // released next.
    if (r >= 0) scheme = read_scheme(reply);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    sd_bus_error_free(&error);
    if (r >= 0 || !unknown_method) return scheme;
  }
  return std::nullopt;
}

// Caches the portal's answer in dark_, so dark() never makes a bus call. start() fills the cache
// and subscribes; after that on_setting_changed() passes each new value to switch_to(), which
// stores it and tells the listeners. mutex_ guards dark_ and listeners_.
class PortalSystemAppearance final : public SystemAppearanceSource {
 public:
  std::optional<bool> dark() const override {
    std::lock_guard lock(mutex_);
    return dark_;
  }

  std::shared_ptr<void> on_change(std::function<void()> listener) override {
    // The returned pointer is the sole lasting owner of the callable; the source keeps a weak
    // reference. Dropping it therefore ends the subscription with no call back into this object.
    auto held = std::make_shared<std::function<void()>>(std::move(listener));
    std::lock_guard lock(mutex_);
    // Dropped subscriptions leave expired entries behind; clearing them on each new subscription
    // keeps the list from growing without end.
    std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    listeners_.push_back(held);
    return held;
  }

  kelvo::Expected<void, PlatformError> start(std::unique_ptr<DbusBusLoop> loop) {
    // Stored before any step that can fail, so the destructor can still release the slot and the
    // loop if start() returns an error.
    loop_ = std::move(loop);
    // The first read and the match are both made before loop_->start(). The result is the match's
    // alone: a failed read leaves dark_ at nullopt and does not fail start().
    const int matched = loop_->with([this](sd_bus* bus) {
      {
        // Read before taking mutex_, since the call may block for the whole timeout and dark()
        // would have to wait for it.
        auto scheme = read_portal(bus);
        std::lock_guard lock(mutex_);
        dark_ = scheme;
      }
      // Only the portal's own signals count: the daemon routes by owner.
      return sd_bus_match_signal(bus, &slot_, kPortalName, kPortalPath, kSettingsInterface,
                                 "SettingChanged", on_setting_changed, this);
    });
    if (matched < 0) return kelvo::Unexpected(dbus_os_error("cannot follow the portal", matched));
    loop_->start();
    return {};
  }

  ~PortalSystemAppearance() override {
    if (!loop_) return;
    // The match carries `this` as its user data, so it is released before the loop and the members
    // go; afterwards no signal can reach this object.
    loop_->with([this](sd_bus*) {
      slot_ = sd_bus_slot_unref(slot_);
      return 0;
    });
    loop_.reset();
  }

 private:
  static int on_setting_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name_space = nullptr, *key = nullptr;
    if (sd_bus_message_read(m, "ss", &name_space, &key) < 0) return 0;
    // SettingChanged is sent for every portal setting, so those with another namespace or key are
    // dropped here.
    if (std::strcmp(name_space, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return 0;
    // Reading "ss" has moved the position on to the variant, which is where read_scheme() starts.
    // An unreadable value is passed on as nullopt and replaces the old one.
    static_cast<PortalSystemAppearance*>(userdata)->switch_to(read_scheme(m));
    return 0;
  }

  void switch_to(std::optional<bool> dark) {
    // Strong copies keep each callable alive through its call even if its subscriber lets go
    // meanwhile, so a listener may be called once more after it was dropped. Calling them outside
    // mutex_ lets them use dark() and on_change().
    std::vector<std::shared_ptr<std::function<void()>>> live;
    {
      std::lock_guard lock(mutex_);
      dark_ = dark;
      for (const auto& weak : listeners_)
        if (auto listener = weak.lock()) live.push_back(std::move(listener));
    }
    for (const auto& listener : live) (*listener)();
  }

  mutable std::mutex mutex_;
  std::optional<bool> dark_;
  std::vector<std::weak_ptr<std::function<void()>>> listeners_;
  std::unique_ptr<DbusBusLoop> loop_;
  sd_bus_slot* slot_ = nullptr;
};

}  // namespace

// Returns an error if the bus can't be reached or the signal can't be followed; a portal that
// merely gives no scheme still yields a working source.
kelvo::Expected<std::shared_ptr<SystemAppearanceSource>, PlatformError>
make_portal_system_appearance(const std::string& bus_address) {
  auto loop = DbusBusLoop::connect(bus_address);
  if (!loop) return kelvo::Unexpected(std::move(loop).error());
  auto source = std::make_shared<PortalSystemAppearance>();
  if (auto started = source->start(std::move(*loop)); !started)
    return kelvo::Unexpected(std::move(started).error());
  return std::shared_ptr<SystemAppearanceSource>(std::move(source));
}

// Never fails: with an empty address or any portal error the caller gets a source whose dark() is
// nullopt, meaning unknown.
std::shared_ptr<SystemAppearanceSource> make_system_appearance(const std::string& bus_address) {
  if (!bus_address.empty()) {
    if (auto portal = make_portal_system_appearance(bus_address)) return std::move(*portal);
  }
  auto none = std::make_shared<FakeSystemAppearance>();
  none->switch_to(std::nullopt);
  return none;
}

}  // namespace kelvo::platform
