#pragma once
// The three URL schemes the web views load local files through, without file access of their
// own: "kelvo-extension" (an extension's pages, scripts, styles and images, with a fixed
// content security policy; view and worker pages learn their role), "kelvo-icon" (the icon
// cache) and "kelvo-thumb" (the thumbnail cache). Each is answered under "<scheme>://",
// "<scheme>://localhost/" and "http://<scheme>.localhost/". The handlers keep no state: every
// request is answered from the file system alone.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/uri_schemes/response.h"

namespace kelvo::app_config {
class AppContext;
}
namespace kelvo::host {
class ManagedState;
class SchemeRegistry;
struct InstallEnv;
struct SchemeRequest;
}  // namespace kelvo::host

namespace kelvo::uri_schemes {

// What the handlers read: the folders, and the origins of the front end's own pages.
struct SchemeContext {
  std::filesystem::path app_data;         // "extensions/<id>", "dev_extensions.json"
  std::filesystem::path resource;         // "built-in-features/<id>"
  std::filesystem::path icon_cache;       // served by "kelvo-icon"
  std::filesystem::path thumbnail_cache;  // served by "kelvo-thumb"
  // The embedded front end's origin first; the development server's in a development build.
  std::vector<std::string> frontend_origins;
};

SchemeResponse handle_extension_request(const SchemeContext& context,
                                        const host::SchemeRequest& request);
SchemeResponse handle_icon_request(const SchemeContext& context,
                                   const host::SchemeRequest& request);
SchemeResponse handle_thumbnail_request(const SchemeContext& context,
                                        const host::SchemeRequest& request);

// Registers "kelvo-extension", "kelvo-icon" and "kelvo-thumb", in that order; each answers
// with its handler's reply in HTTP form. False when one of the names is taken.
bool register_schemes(host::SchemeRegistry& registry, std::shared_ptr<const SchemeContext> context);

// The context of the running application: its folders (the resource folder is passed in, as
// the program's location gives it) and the front end's origins.
SchemeContext application_context(const host::InstallEnv& env,
                                  const std::filesystem::path& resource_dir,
                                  const app_config::AppContext& app);

// Registers the three schemes in the application's SchemeRegistry, over its resource folder and
// the context's origins: the application manages all three first.
void install(host::ManagedState& registry, const host::InstallEnv& env);

}  // namespace kelvo::uri_schemes
