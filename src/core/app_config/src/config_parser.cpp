#include "config_parser.h"

#include <cmath>

#include "kelvo/app_config/url_pattern.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"
#include "kelvo/base/strict_json.h"

namespace kelvo::app_config::detail {
namespace {

std::optional<std::string> decode_base64(std::string_view text) {
  auto bytes = kelvo::base64_decode(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

void parse_dimension(const strict_json::Reader& window, std::string_view key, double& out) {
  if (auto value = window.optional_number(key)) {
    if (!std::isfinite(*value) || *value <= 0) window.member(key).fail("expected a positive size");
    out = *value;
  }
}

WindowDefinition parse_window(const strict_json::Reader& w) {
  w.object({"label",
            "url",
            "title",
            "width",
            "height",
            "x",
            "y",
            "minWidth",
            "minHeight",
            "maxWidth",
            "maxHeight",
            "center",
            "create",
            "resizable",
            "maximizable",
            "minimizable",
            "closable",
            "focus",
            "focusable",
            "visible",
            "decorations",
            "transparent",
            "alwaysOnTop",
            "visibleOnAllWorkspaces",
            "contentProtected",
            "skipTaskbar",
            "fullscreen",
            "maximized",
            "acceptFirstMouse",
            "shadow",
            "hiddenTitle",
            "titleBarStyle",
            "dragDropEnabled",
            "theme",
            "backgroundColor",
            "trafficLightPosition"});
  WindowDefinition d;
  d.label = w.optional_text("label").value_or(d.label);
  if (d.label.empty()) w.member("label").fail("a window label must not be empty");
  d.url = w.optional_text("url").value_or(d.url);
  d.title = w.optional_text("title").value_or(d.title);
  parse_dimension(w, "width", d.width);
  parse_dimension(w, "height", d.height);
  d.x = w.optional_number("x");
  d.y = w.optional_number("y");
  d.min_width = w.optional_number("minWidth");
  d.min_height = w.optional_number("minHeight");
  d.max_width = w.optional_number("maxWidth");
  d.max_height = w.optional_number("maxHeight");
  const std::pair<std::string_view, bool WindowDefinition::*> flags[] = {
      {"center", &WindowDefinition::center},
      {"create", &WindowDefinition::create},
      {"resizable", &WindowDefinition::resizable},
      {"maximizable", &WindowDefinition::maximizable},
      {"minimizable", &WindowDefinition::minimizable},
      {"closable", &WindowDefinition::closable},
      {"focus", &WindowDefinition::focus},
      {"focusable", &WindowDefinition::focusable},
      {"visible", &WindowDefinition::visible},
      {"decorations", &WindowDefinition::decorations},
      {"transparent", &WindowDefinition::transparent},
      {"alwaysOnTop", &WindowDefinition::always_on_top},
      {"visibleOnAllWorkspaces", &WindowDefinition::visible_on_all_workspaces},
      {"contentProtected", &WindowDefinition::content_protected},
      {"skipTaskbar", &WindowDefinition::skip_taskbar},
      {"fullscreen", &WindowDefinition::fullscreen},
      {"maximized", &WindowDefinition::maximized},
      {"acceptFirstMouse", &WindowDefinition::accept_first_mouse},
      {"shadow", &WindowDefinition::shadow},
      {"hiddenTitle", &WindowDefinition::hidden_title},
      {"dragDropEnabled", &WindowDefinition::drag_drop_enabled}};
  for (const auto& [key, field] : flags) d.*field = w.flag(key, d.*field);
  if (auto style = w.optional_text("titleBarStyle"))
    d.title_bar_style = title_bar_style_from(*style);
  d.theme = w.optional_text("theme");
  d.background_color = w.optional_text("backgroundColor");
  d.traffic_light_position = w.optional_text("trafficLightPosition");
  return d;
}

std::vector<WindowDefinition> parse_windows(const strict_json::Reader& list) {
  std::vector<WindowDefinition> windows;
  for (std::size_t i = 0, n = list.array_size(); i < n; ++i) {
    WindowDefinition window = parse_window(list.element(i));
    for (const auto& earlier : windows) {
      if (earlier.label == window.label)
        list.element(i).fail("duplicate window label \"" + window.label + "\"");
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

ContentSecurityPolicy parse_policy(const strict_json::Reader& list) {
  std::vector<CspDirective> directives;
  for (std::size_t i = 0, n = list.array_size(); i < n; ++i) {
    const strict_json::Reader entry = list.element(i);
    std::vector<std::string> words = entry.texts();
    if (words.empty()) entry.fail("a directive needs a name");
    for (const std::string& word : words) {
      if (word.empty() || word.find_first_of(" ;,\t\r\n") != std::string::npos) {
        entry.fail("\"" + word + "\" is not a single policy token");
      }
    }
    directives.push_back({words.front(), {words.begin() + 1, words.end()}});
  }
  return ContentSecurityPolicy(std::move(directives));
}

SecuritySettings parse_security(const strict_json::Reader& s) {
  s.object({"csp", "devCspScriptSrcAdditions", "freezePrototype",
            "dangerousDisableAssetCspModification", "assetProtocol", "pattern", "capabilities",
            "macOSPrivateApi", "withGlobalFrontendInterface"});
  SecuritySettings out;
  out.release_policy = parse_policy(s.member("csp"));
  out.development_policy =
      s.has("devCspScriptSrcAdditions")
          ? out.release_policy.with_script_sources(s.member("devCspScriptSrcAdditions").texts())
          : out.release_policy;
  out.freeze_prototype = s.flag("freezePrototype", false);
  out.disable_policy_additions = s.flag("dangerousDisableAssetCspModification", false);
  if (s.has("assetProtocol")) {
    const strict_json::Reader asset = s.member("assetProtocol");
    asset.object({"enable", "scope"});
    out.asset_protocol_enabled = asset.flag("enable", false);
    if (asset.has("scope")) out.asset_protocol_scope = asset.member("scope").texts();
  }
  out.pattern = s.optional_text("pattern").value_or("brownfield");
  if (out.pattern != "brownfield") s.member("pattern").fail("only \"brownfield\" is supported");
  out.capabilities = s.member("capabilities").texts();
  out.macos_private_api = s.flag("macOSPrivateApi", false);
  out.global_frontend_interface = s.flag("withGlobalFrontendInterface", false);
  return out;
}

PluginSettings parse_plugins(const strict_json::Reader& p, const ContextOptions& options) {
  p.object({"deep-link", "fs", "http", "updater"});
  PluginSettings out;
  kelvo::Json entries = p.value();
  if (p.has("deep-link")) {
    const strict_json::Reader deep_link = p.member("deep-link");
    deep_link.object({"desktop"});
    const strict_json::Reader desktop = deep_link.member("desktop");
    desktop.object({"schemes"});
    out.deep_link_schemes = desktop.member("schemes").texts();
  }
  if (p.has("updater")) {
    const strict_json::Reader updater = p.member("updater");
    updater.object({"active", "endpoints", "pubkey"});
    out.updater.active = updater.flag("active", false);
    out.updater.endpoints = updater.member("endpoints").texts();
    out.updater.pubkey = updater.optional_text("pubkey").value_or("");
    if (options.updater_endpoint) out.updater.endpoints = {*options.updater_endpoint};
    if (options.updater_pubkey) out.updater.pubkey = *options.updater_pubkey;
    for (const std::string& endpoint : out.updater.endpoints) {
      if (!parse_url(endpoint))
        updater.member("endpoints").fail("\"" + endpoint + "\" is not a URL");
    }
    if (!out.updater.pubkey.empty())
      check_updater_pubkey(out.updater.pubkey, updater.where() + ".pubkey");
    entries["updater"]["endpoints"] = out.updater.endpoints;
    entries["updater"]["pubkey"] = out.updater.pubkey;
  }
  // The updater endpoint may come from the environment, which holds any bytes.
  for (const auto& item : entries.items()) {
    out.entries_json[item.key()] = kelvo::dump_lossy(item.value());
  }
  return out;
}

}  // namespace

void check_updater_pubkey(std::string_view pubkey, std::string_view where) {
  auto fail = [&](std::string_view why) {
    throw strict_json::Error(std::string(where) + ": " + std::string(why));
  };
  const auto file = decode_base64(pubkey);
  if (!file) fail("the updater key is not Base64");
  const auto newline = file->find('\n');
  if (!file->starts_with("untrusted comment:") || newline == std::string::npos) {
    fail("the updater key is not a minisign public-key file");
  }
  std::string key_line = file->substr(newline + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r'))
    key_line.pop_back();
  const auto key = decode_base64(key_line);
  // Signature algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key.
  if (!key || key->size() != 42 || !key->starts_with("Ed")) {
    fail("the updater key holds no Ed25519 minisign key");
  }
}

ParsedConfig parse_app_config(std::string_view text, const ContextOptions& options) {
  const kelvo::Json json = strict_json::parse(text, "app_config.json");
  const strict_json::Reader root(json, "app_config.json");
  root.object({"productName", "identifier", "description", "build", "package", "windows",
               "security", "plugins", "bundle", "customSchemes", "pluginNamespaces"});
  ParsedConfig out;
  Identity& id = out.config.identity;
  id.product_name = root.text("productName");
  id.identifier = root.text("identifier");
  id.description = root.text("description");
  const strict_json::Reader build = root.member("build");
  build.object({"devUrl", "embeddedOrigin"});
  id.dev_url = build.text("devUrl");
  id.embedded_origin = build.text("embeddedOrigin");
  for (const auto& [key, url] :
       {std::pair{"devUrl", id.dev_url}, {"embeddedOrigin", id.embedded_origin}}) {
    if (!parse_url(url)) build.member(key).fail("\"" + url + "\" is not a URL");
  }

  const strict_json::Reader package = root.member("package");
  package.object({"name", "version", "authors", "packageName"});
  out.package.name = package.text("name");
  const std::string version = package.text("version");
  const auto parsed_version = parse_semantic_version(version);
  if (!parsed_version)
    package.member("version").fail("\"" + version + "\" is not MAJOR.MINOR.PATCH");
  out.package.version = *parsed_version;
  out.package.description = id.description;
  out.package.authors = package.text("authors");
  out.package.package_name = package.text("packageName");
  id.version = version;

  out.config.windows = parse_windows(root.member("windows"));
  out.config.security = parse_security(root.member("security"));
  out.config.plugins = parse_plugins(root.member("plugins"), options);
  const strict_json::Reader bundle = root.member("bundle");
  bundle.object({"icon"});
  out.config.bundle_icons = bundle.member("icon").texts();
  out.config.custom_schemes = root.member("customSchemes").texts();
  out.config.plugin_namespaces = root.member("pluginNamespaces").texts();
  return out;
}

}  // namespace kelvo::app_config::detail
