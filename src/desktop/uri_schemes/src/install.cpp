/*
 * Connects the three custom schemes to the host at startup. install takes the shared services from
 * the managed state, builds one SchemeContext from them and hands it to register_schemes. Each
 * handler is wrapped so that its reply passes through into_http with the context's front-end
 * origins. The context is constant once built and shared by the wrapped handlers.
 */
#include "kelvo/app_config/app_context.h"
#include "kelvo/host/app_paths.h"
#include "kelvo/host/host_state.h"
#include "kelvo/host/install_env.h"
#include "kelvo/host/managed_state.h"
#include "kelvo/host/resource_dir.h"
#include "kelvo/host/scheme_registry.h"
#include "kelvo/uri_schemes/uri_schemes.h"

namespace kelvo::uri_schemes {
namespace fs = std::filesystem;
namespace {

// "scheme://authority" of a URL.
std::string origin_of(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find('/', separator + 3)));
}

// The caches of the icon and thumbnail services: in the data folder, or without one in the
// runtime folder.
fs::path cache_folder(const host::AppPaths& paths, std::string_view name) {
  return (paths.data_dir.empty() ? paths.runtime_dir : paths.data_dir) / name;
}

using Handler = SchemeResponse (*)(const SchemeContext&, const host::SchemeRequest&);

host::SchemeHandler wrap(Handler handler, std::shared_ptr<const SchemeContext> context) {
  // The closure holds its own share of the context, so the context lives as long as any registered
  // handler.
  return [handler, context = std::move(context)](const host::SchemeRequest& request) {
    return into_http(handler(*context, request), request, context->frontend_origins);
  };
}

}  // namespace

bool register_schemes(host::SchemeRegistry& registry,
                      std::shared_ptr<const SchemeContext> context) {
  // The chain stops at the first refusal, and nothing here takes back the schemes registered
  // before it.
  return registry.register_scheme("kelvo-extension", wrap(handle_extension_request, context)) &&
         registry.register_scheme("kelvo-icon", wrap(handle_icon_request, context)) &&
         registry.register_scheme("kelvo-thumb", wrap(handle_thumbnail_request, context));
}

SchemeContext application_context(const host::InstallEnv& env, const fs::path& resource_dir,
                                  const app_config::AppContext& app) {
  SchemeContext context;
  context.app_data = env.paths.data_dir;
  context.resource = resource_dir;
  context.icon_cache = cache_folder(env.paths, "icon_cache");
  context.thumbnail_cache = cache_folder(env.paths, "thumbnail_cache");
  // The embedded origin must be pushed first, since into_http answers with the front entry when a
  // request's Origin is absent or not listed.
  context.frontend_origins.push_back(origin_of(app.config().identity.embedded_origin));
  if (app.mode() == app_config::BuildMode::Development)
    context.frontend_origins.push_back(origin_of(app.config().identity.dev_url));
  return context;
}

void install(host::ManagedState& registry, const host::InstallEnv& env) {
  auto schemes = host::host_state<host::SchemeRegistry>(registry, "SchemeRegistry");
  const auto resources = host::host_state<host::ResourceDir>(registry, "ResourceDir");
  const auto app = host::host_state<app_config::AppContext>(registry, "AppContext");
  if (!register_schemes(*schemes, std::make_shared<const SchemeContext>(
                                      application_context(env, resources->path, *app))))
    throw std::logic_error("the extension, icon and thumbnail schemes are registered twice");
}

}  // namespace kelvo::uri_schemes
