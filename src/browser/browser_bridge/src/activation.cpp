/*
 * Brings a browser's application forward, given the key of one of its builds. A fixed table links
 * family and variant to platform application ids, and the workspace tells which of those run. The
 * build's own ids are tried first; the rest of its family counts only when exactly one known
 * application of it is running. When nothing fits, the call returns without telling the caller.
 */
#include <algorithm>

#include "browser_service.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::browser_bridge {

namespace {

struct KnownApplication {
  BrowserFamily family;
  std::string_view variant;
  // The macOS bundle id, then the desktop ids Linux builds install.
  std::vector<std::string_view> ids;
};

const std::vector<KnownApplication>& known_applications() {
  // Built on the first call and then shared; the views stay valid because they point at string
  // literals.
  static const std::vector<KnownApplication> known = {
      {BrowserFamily::Chromium, "chrome", {"com.google.Chrome", "google-chrome.desktop"}},
      {BrowserFamily::Chromium, "brave", {"com.brave.Browser", "brave-browser.desktop"}},
      {BrowserFamily::Chromium, "edge", {"com.microsoft.edgemac", "microsoft-edge.desktop"}},
      {BrowserFamily::Chromium, "vivaldi", {"com.vivaldi.Vivaldi", "vivaldi-stable.desktop"}},
      {BrowserFamily::Chromium, "opera", {"com.operasoftware.Opera", "opera.desktop"}},
      {BrowserFamily::Chromium, "arc", {"company.thebrowser.Browser"}},
      {BrowserFamily::Firefox,
       "firefox",
       {"org.mozilla.firefox", "firefox.desktop", "firefox-esr.desktop"}},
      {BrowserFamily::Firefox, "librewolf", {"io.gitlab.librewolf-community", "librewolf.desktop"}},
      {BrowserFamily::Safari, "safari", {"com.apple.Safari"}},
  };
  return known;
}

// The first id of the application that runs, if any.
std::optional<std::string> running_id(platform::Workspace& workspace,
                                      const std::vector<std::string_view>& ids) {
  for (const auto id : ids)
    if (workspace.is_app_running(std::string(id))) return std::string(id);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> application_ids(const BrowserKey& key) {
  for (const auto& known : known_applications()) {
    if (known.family != key.family) continue;
    // Every Safari build is the one Safari.
    if (known.variant == key.variant || key.family == BrowserFamily::Safari)
      return {known.ids.begin(), known.ids.end()};
  }
  return {};
}

void activate(platform::Workspace* workspace, const BrowserKey& key) {
  if (workspace == nullptr) return;
  const auto own = application_ids(key);
  if (auto id = running_id(*workspace, {own.begin(), own.end()})) {
    workspace->activate_running_app(*id);
    return;
  }
  // An unlisted variant has no ids and lands here too. With only Brave running, an unknown
  // Chromium variant activates Brave; with Brave and Edge both running the choice would be a
  // guess, so neither is touched.
  std::vector<std::string> running;
  for (const auto& known : known_applications()) {
    if (known.family != key.family) continue;
    if (auto id = running_id(*workspace, known.ids)) running.push_back(*id);
  }
  if (running.size() == 1) workspace->activate_running_app(running.front());
}

}  // namespace kelvo::browser_bridge
