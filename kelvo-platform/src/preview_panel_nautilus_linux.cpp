/*
 * Shows a file preview by driving the Nautilus previewer over D-Bus. The panel owns one connection
 * and keeps no visibility state of its own: is_visible() asks the previewer each time, while
 * show() and hide() go through request(), which turns a failed call into a log line and false. The
 * factory connects first, so a failed connection gives an error instead of a panel.
 */
#include "kelvo/platform/preview_panel_nautilus.h"

#include "kelvo/base/log.h"
#include "kelvo/platform/dbus_session.h"
#include "kelvo/platform/quicklook.h"

namespace kelvo::platform {

namespace {

constexpr const char* kPreviewer = "org.gnome.NautilusPreviewer";
constexpr const char* kPreviewerPath = "/org/gnome/NautilusPreviewer";

class NautilusPreviewPanel final : public PreviewPanel {
 public:
  explicit NautilusPreviewPanel(std::unique_ptr<DbusSession> bus) : bus_(std::move(bus)) {}

  // A previewer that does not answer shows nothing.
  bool is_visible() const override {
    auto visible = bus_->call({.destination = kPreviewer,
                               .path = kPreviewerPath,
                               .interface = "org.freedesktop.DBus.Properties",
                               .method = "Get",
                               .args = {std::string(kPreviewer), std::string("Visible")}});
    // Get must answer with exactly one value, and get_if gives null when that value is not a bool;
    // either mismatch counts as hidden.
    if (!visible || visible->size() != 1) return false;
    const bool* shown = std::get_if<bool>(&visible->front());
    return shown && *shown;
  }

  bool show(const PreviewDataSource& source) override {
    // One item is previewed, the first; without it the result is false and no call is made.
    auto item = source.item_at(0);
    if (!item) return false;
    // No parent window; hiding is the toggle's decision, never the previewer's.
    return request("ShowFile", {item->url, std::int32_t{0}, false});
  }

  bool hide() override { return request("Close", {}); }

 private:
  bool request(const std::string& method, std::vector<DbusValue> args) {
    // The previewer's bus name doubles as the name of its interface.
    auto answered = bus_->call({.destination = kPreviewer,
                                .path = kPreviewerPath,
                                .interface = kPreviewer,
                                .method = method,
                                .args = std::move(args)});
    if (!answered)
      kelvo::log_info("platform", "[quicklook] the previewer refused " + method + ": " +
                                      answered.error().message());
    return answered.has_value();
  }

  std::unique_ptr<DbusSession> bus_;
};

}  // namespace

kelvo::Expected<std::shared_ptr<PreviewPanel>, PlatformError> make_nautilus_preview_panel(
    const std::string& bus_address) {
  KELVO_TRY(auto bus, DbusSession::connect(bus_address));
  return std::shared_ptr<PreviewPanel>(std::make_shared<NautilusPreviewPanel>(std::move(bus)));
}

}  // namespace kelvo::platform
