/*
 * Reads the built-in configuration text into the settings the application runs with. The text is
 * first read strictly into plain document structs that mirror its JSON; then each section is
 * checked, given its defaults and copied into the public types. Windows and plug-in settings stay
 * raw JSON through the first step, as they need a closer look of their own. Options passed by the
 * caller can replace the updater's endpoints and key before those are checked. Every fault found
 * here is thrown with the place of the offending member.
 */
#include "config_parser.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "config_error.h"
#include "kelvo/app_config/url_pattern.h"
#include "kelvo/base/base64.h"
#include "kelvo/base/json.h"
#include "kelvo/base/json_text.h"

namespace kelvo::app_config::detail {
namespace {

// Treats text that decodes to no bytes as a failure, so callers need not test for an empty result.
std::optional<std::string> decode_base64(std::string_view text) {
  auto bytes = kelvo::base64_decode(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// A window as written. Its members outnumber what one description holds,
// so its frame and its flags are each described and read from the same
// object, which may hold no key that neither knows; absent members keep
// the definition's own defaults.
struct WindowFrame {
  // Optional members keep "not written" apart from a written value, which is what lets
  // parse_window fall back to a default.
  std::optional<std::string> label, url, title;
  std::optional<double> width, height, x, y, min_width, min_height, max_width, max_height;
  std::optional<std::string> title_bar_style, theme, background_color, traffic_light_position;
};
KELVO_FIELDS(WindowFrame, label, url, title, width, height, x, y, min_width, min_height, max_width,
             max_height, title_bar_style, theme, background_color, traffic_light_position);
// Each of the two window structs sees the other's keys as unknown, so both must skip them;
// parse_window does the refusing instead.
KELVO_FIELDS_UNKNOWN_KEYS(WindowFrame, Skip);

struct WindowFlags {
  std::optional<bool> center, create, resizable, maximizable, minimizable, closable, focus,
      focusable, visible, decorations, transparent, always_on_top, visible_on_all_workspaces,
      content_protected, skip_taskbar, fullscreen, maximized, accept_first_mouse, shadow,
      hidden_title, drag_drop_enabled;
};
KELVO_FIELDS(WindowFlags, center, create, resizable, maximizable, minimizable, closable, focus,
             focusable, visible, decorations, transparent, always_on_top, visible_on_all_workspaces,
             content_protected, skip_taskbar, fullscreen, maximized, accept_first_mouse, shadow,
             hidden_title, drag_drop_enabled);
KELVO_FIELDS_UNKNOWN_KEYS(WindowFlags, Skip);

struct BuildSettings {
  std::string dev_url;
  std::string embedded_origin;
};
KELVO_FIELDS(BuildSettings, dev_url, embedded_origin);

struct PackageSettings {
  std::string name;
  std::string version;
  std::string authors;
  std::string package_name;
};
KELVO_FIELDS(PackageSettings, name, version, authors, package_name);

struct AssetProtocolSettings {
  std::optional<bool> enable;
  std::optional<std::vector<std::string>> scope;
};
KELVO_FIELDS(AssetProtocolSettings, enable, scope);

struct SecurityDocument {
  // One inner list for each directive: its name first, then its sources.
  std::vector<std::vector<std::string>> csp;
  std::optional<std::vector<std::string>> dev_csp_script_src_additions;
  std::optional<bool> freeze_prototype;
  std::optional<bool> dangerous_disable_asset_csp_modification;
  std::optional<AssetProtocolSettings> asset_protocol;
  std::optional<std::string> pattern;
  std::vector<std::string> capabilities;
  std::optional<bool> mac_os_private_api;
  std::optional<bool> with_global_frontend_interface;
};
KELVO_FIELDS(SecurityDocument, csp, dev_csp_script_src_additions, freeze_prototype,
             dangerous_disable_asset_csp_modification, asset_protocol, pattern, capabilities,
             mac_os_private_api, with_global_frontend_interface);
// The derived key would be "macOsPrivateApi", while the file spells it with a capital S, so the
// key is given by hand.
KELVO_FIELD_KEY(SecurityDocument, mac_os_private_api, "macOSPrivateApi");

struct DeepLinkDesktop {
  std::vector<std::string> schemes;
};
KELVO_FIELDS(DeepLinkDesktop, schemes);

struct DeepLinkSettings {
  DeepLinkDesktop desktop;
};
KELVO_FIELDS(DeepLinkSettings, desktop);

struct UpdaterDocument {
  std::optional<bool> active;
  std::vector<std::string> endpoints;
  std::optional<std::string> pubkey;
};
KELVO_FIELDS(UpdaterDocument, active, endpoints, pubkey);

struct BundleSettings {
  std::vector<std::string> icon;
};
KELVO_FIELDS(BundleSettings, icon);

struct ConfigDocument {
  std::string product_name;
  std::string identifier;
  std::string description;
  BuildSettings build;
  PackageSettings package;
  // Left as JSON because parse_window reads each object twice, once for each half of its members.
  std::vector<kelvo::Json> windows;
  SecurityDocument security;
  // Each plug-in's settings as written, handed on whole; the deep link's and
  // the updater's are read from them besides.
  std::map<std::string, kelvo::Json> plugins;
  BundleSettings bundle;
  std::vector<std::string> custom_schemes;
  std::vector<std::string> plugin_namespaces;
};
KELVO_FIELDS(ConfigDocument, product_name, identifier, description, build, package, windows,
             security, plugins, bundle, custom_schemes, plugin_namespaces);

// Every place named in an error begins with this, as in app_config.json.build.devUrl.
constexpr std::string_view kConfigName = "app_config.json";

// An absent value leaves out at the default it already holds. The finiteness test is needed
// besides the comparison, since NaN <= 0 is false and would slip through.
void check_size(std::optional<double> value, std::string_view where, double& out) {
  if (!value) return;
  if (!std::isfinite(*value) || *value <= 0) fail_at(where, "expected a positive size");
  out = *value;
}

// Builds one window in three steps: refuse unknown keys, read the object as both halves, then lay
// the written members over a default WindowDefinition.
WindowDefinition parse_window(const kelvo::Json& window, const std::string& where) {
  if (!window.is_object()) fail_at(where, "expected an object");
  static constexpr auto kFrameKeys = fields::keys_of<WindowFrame>();
  static constexpr auto kFlagKeys = fields::keys_of<WindowFlags>();
  // This has to cover the keys of both structs, since their own readings skip what they do not
  // know. A misspelt "heigth" is in neither list and is refused here; without the loop it would be
  // silently ignored.
  for (const auto& item : window.items()) {
    const auto known = [&](const auto& keys) {
      return std::find(keys.begin(), keys.end(), item.key()) != keys.end();
    };
    if (!known(kFrameKeys) && !known(kFlagKeys))
      fail_at(where, "unknown member \"" + item.key() + "\"");
  }
  const auto frame = read_config_value<WindowFrame>(window, where);
  const auto flags = read_config_value<WindowFlags>(window, where);
  WindowDefinition d;
  // The default is filled in before the emptiness test, so the test covers the label that will
  // really be used.
  d.label = frame.label.value_or(d.label);
  if (d.label.empty()) fail_at(member_path(where, "label"), "a window label must not be empty");
  d.url = frame.url.value_or(d.url);
  d.title = frame.title.value_or(d.title);
  check_size(frame.width, member_path(where, "width"), d.width);
  check_size(frame.height, member_path(where, "height"), d.height);
  // Position and size limits are copied as optionals, so a member that was not written stays unset
  // instead of becoming a number.
  d.x = frame.x;
  d.y = frame.y;
  d.min_width = frame.min_width;
  d.min_height = frame.min_height;
  d.max_width = frame.max_width;
  d.max_height = frame.max_height;
  // Pairs each written flag with the field it sets. A new flag needs a member in WindowFlags, its
  // name in KELVO_FIELDS and a pair here; without the pair it would be accepted in the file and
  // have no effect.
  const std::pair<const std::optional<bool> WindowFlags::*, bool WindowDefinition::*> kept[] = {
      {&WindowFlags::center, &WindowDefinition::center},
      {&WindowFlags::create, &WindowDefinition::create},
      {&WindowFlags::resizable, &WindowDefinition::resizable},
      {&WindowFlags::maximizable, &WindowDefinition::maximizable},
      {&WindowFlags::minimizable, &WindowDefinition::minimizable},
      {&WindowFlags::closable, &WindowDefinition::closable},
      {&WindowFlags::focus, &WindowDefinition::focus},
      {&WindowFlags::focusable, &WindowDefinition::focusable},
      {&WindowFlags::visible, &WindowDefinition::visible},
      {&WindowFlags::decorations, &WindowDefinition::decorations},
      {&WindowFlags::transparent, &WindowDefinition::transparent},
      {&WindowFlags::always_on_top, &WindowDefinition::always_on_top},
      {&WindowFlags::visible_on_all_workspaces, &WindowDefinition::visible_on_all_workspaces},
      {&WindowFlags::content_protected, &WindowDefinition::content_protected},
      {&WindowFlags::skip_taskbar, &WindowDefinition::skip_taskbar},
      {&WindowFlags::fullscreen, &WindowDefinition::fullscreen},
      {&WindowFlags::maximized, &WindowDefinition::maximized},
      {&WindowFlags::accept_first_mouse, &WindowDefinition::accept_first_mouse},
      {&WindowFlags::shadow, &WindowDefinition::shadow},
      {&WindowFlags::hidden_title, &WindowDefinition::hidden_title},
      {&WindowFlags::drag_drop_enabled, &WindowDefinition::drag_drop_enabled}};
  // A flag that was not written gets its own current value back, which keeps the default: with
  // resizable absent, d.resizable is assigned to itself.
  for (const auto& [written, field] : kept) d.*field = (flags.*written).value_or(d.*field);
  if (frame.title_bar_style) d.title_bar_style = title_bar_style_from(*frame.title_bar_style);
  d.theme = frame.theme;
  d.background_color = frame.background_color;
  d.traffic_light_position = frame.traffic_light_position;
  return d;
}

std::vector<WindowDefinition> parse_windows(const std::vector<kelvo::Json>& list) {
  const std::string where = member_path(kConfigName, "windows");
  std::vector<WindowDefinition> windows;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string element = element_path(where, i);
    WindowDefinition window = parse_window(list[i], element);
    // Labels have to be unique, and the later window is the one reported. Two windows that both
    // omit the label clash as well, because they take the same default.
    for (const auto& earlier : windows) {
      if (earlier.label == window.label)
        fail_at(element, "duplicate window label \"" + window.label + "\"");
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

// Turns lists such as ["script-src", "'self'"] into a directive named script-src with the one
// source 'self'. A list with a name alone gives a directive without sources.
ContentSecurityPolicy parse_policy(const std::vector<std::vector<std::string>>& list,
                                   std::string_view where) {
  std::vector<CspDirective> directives;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string entry = element_path(where, i);
    const std::vector<std::string>& words = list[i];
    // The split below takes front() and begin() + 1, which need at least one word.
    if (words.empty()) fail_at(entry, "a directive needs a name");
    for (const std::string& word : words) {
      // Spaces, semicolons and commas separate parts of a written policy, so a word such as
      // "'self'; img-src" would turn into a second directive once the policy is joined into text.
      if (word.empty() || word.find_first_of(" ;,\t\r\n") != std::string::npos) {
        fail_at(entry, "\"" + word + "\" is not a single policy token");
      }
    }
    directives.push_back({words.front(), {words.begin() + 1, words.end()}});
  }
  return ContentSecurityPolicy(std::move(directives));
}

SecuritySettings parse_security(const SecurityDocument& s) {
  const std::string where = member_path(kConfigName, "security");
  SecuritySettings out;
  out.release_policy = parse_policy(s.csp, member_path(where, "csp"));
  // The development policy is derived from the release one, so a change to csp reaches both;
  // without additions the two are equal.
  out.development_policy =
      s.dev_csp_script_src_additions
          ? out.release_policy.with_script_sources(*s.dev_csp_script_src_additions)
          : out.release_policy;
  out.freeze_prototype = s.freeze_prototype.value_or(false);
  out.disable_policy_additions = s.dangerous_disable_asset_csp_modification.value_or(false);
  // When the section is absent the defaults of SecuritySettings stand; when it is present without
  // "enable", the protocol is off.
  if (s.asset_protocol) {
    out.asset_protocol_enabled = s.asset_protocol->enable.value_or(false);
    if (s.asset_protocol->scope) out.asset_protocol_scope = *s.asset_protocol->scope;
  }
  out.pattern = s.pattern.value_or("brownfield");
  // An absent pattern has become "brownfield" by now, so only a different written value fails.
  if (out.pattern != "brownfield")
    fail_at(member_path(where, "pattern"), "only \"brownfield\" is supported");
  out.capabilities = s.capabilities;
  out.macos_private_api = s.mac_os_private_api.value_or(false);
  out.global_frontend_interface = s.with_global_frontend_interface.value_or(false);
  return out;
}

// Produces two views of the plug-in settings: typed fields for the deep links and the updater, and
// a JSON text for each plug-in. Both have to show the same updater values, so the overrides are
// written back into the JSON before it is dumped.
PluginSettings parse_plugins(const std::map<std::string, kelvo::Json>& written,
                             const ContextOptions& options) {
  const std::string where = member_path(kConfigName, "plugins");
  // A plug-in with settings in the file must be named here, or the whole configuration is refused.
  constexpr std::string_view kKnown[] = {"deep-link", "fs", "http", "updater"};
  for (const auto& [key, value] : written) {
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown))
      fail_at(where, "unknown member \"" + key + "\"");
  }
  PluginSettings out;
  // A separate copy, so that the updater's members can be replaced while written stays as it was
  // read.
  kelvo::Json entries(written);
  if (const auto deep_link = written.find("deep-link"); deep_link != written.end()) {
    out.deep_link_schemes =
        read_config_value<DeepLinkSettings>(deep_link->second, member_path(where, "deep-link"))
            .desktop.schemes;
  }
  // The overrides are applied inside this branch, so they have no effect when the file has no
  // "updater" section.
  if (const auto written_updater = written.find("updater"); written_updater != written.end()) {
    const std::string updater_where = member_path(where, "updater");
    const auto updater = read_config_value<UpdaterDocument>(written_updater->second, updater_where);
    out.updater.active = updater.active.value_or(false);
    out.updater.endpoints = updater.endpoints;
    out.updater.pubkey = updater.pubkey.value_or("");
    // One endpoint from the options replaces the whole written list; it is not added to it.
    if (options.updater_endpoint) out.updater.endpoints = {*options.updater_endpoint};
    if (options.updater_pubkey) out.updater.pubkey = *options.updater_pubkey;
    // Checked after the overrides, so an endpoint from the options is held to the same rule, while
    // a written list that was replaced is not looked at.
    for (const std::string& endpoint : out.updater.endpoints) {
      if (!parse_url(endpoint))
        fail_at(member_path(updater_where, "endpoints"), "\"" + endpoint + "\" is not a URL");
    }
    // An empty key is let through unchecked; it is also what an absent "pubkey" becomes.
    if (!out.updater.pubkey.empty())
      check_updater_pubkey(out.updater.pubkey, member_path(updater_where, "pubkey"));
    // Without this the dumped text would still carry the endpoints and key from the file after an
    // override.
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

// Checks the form of an updater key, which is Base64 twice over: the outer layer holds a small
// text file with a comment line and a key line, and the key line is itself Base64. It says nothing
// about who owns the key. Throws ConfigError at where and returns quietly when the form is right.
void check_updater_pubkey(std::string_view pubkey, std::string_view where) {
  // fail_at throws, so each dereference below is reached only with a decoded value.
  auto fail = [&](std::string_view why) { fail_at(where, why); };
  const auto file = decode_base64(pubkey);
  if (!file) fail("the updater key is not Base64");
  const auto newline = file->find('\n');
  if (!file->starts_with("untrusted comment:") || newline == std::string::npos) {
    fail("the updater key is not a minisign public-key file");
  }
  std::string key_line = file->substr(newline + 1);
  // Line ends at the end of the file would otherwise be handed to the decoder as part of the key;
  // a file ending in "\r\n" loses both characters here.
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r'))
    key_line.pop_back();
  const auto key = decode_base64(key_line);
  // Signature algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key.
  if (!key || key->size() != 42 || !key->starts_with("Ed")) {
    // The lengths add up to 2 + 8 + 32 = 42 bytes, which is 56 characters of Base64 on the key
    // line.
    fail("the updater key holds no Ed25519 minisign key");
  }
}

// The order of the steps decides which fault is reported when there are several: the strict
// reading comes first, then the build URLs, the version, the windows, the security settings and
// the plug-ins.
ParsedConfig parse_app_config(std::string_view text, const ContextOptions& options) {
  auto document = read_config<ConfigDocument>(text, kConfigName);
  ParsedConfig out;
  Identity& id = out.config.identity;
  // These members are moved out of the document, so later steps must read them from id, as the
  // package description does.
  id.product_name = std::move(document.product_name);
  id.identifier = std::move(document.identifier);
  id.description = std::move(document.description);
  const std::string build = member_path(kConfigName, "build");
  id.dev_url = document.build.dev_url;
  id.embedded_origin = document.build.embedded_origin;
  // Both addresses must parse as URLs, and the key paired with each one names it in the message.
  for (const auto& [key, url] :
       {std::pair{"devUrl", id.dev_url}, {"embeddedOrigin", id.embedded_origin}}) {
    if (!parse_url(url)) fail_at(member_path(build, key), "\"" + url + "\" is not a URL");
  }

  const PackageSettings& package = document.package;
  out.package.name = package.name;
  // The version is kept in two forms: parsed in the package data and as written in the identity.
  // The second is set only once the parse has succeeded.
  const auto parsed_version = parse_semantic_version(package.version);
  if (!parsed_version) {
    fail_at(member_path(kConfigName, "package.version"),
            "\"" + package.version + "\" is not MAJOR.MINOR.PATCH");
  }
  out.package.version = *parsed_version;
  out.package.description = id.description;
  out.package.authors = package.authors;
  out.package.package_name = package.package_name;
  id.version = package.version;

  out.config.windows = parse_windows(document.windows);
  out.config.security = parse_security(document.security);
  out.config.plugins = parse_plugins(document.plugins, options);
  out.config.bundle_icons = std::move(document.bundle.icon);
  out.config.custom_schemes = std::move(document.custom_schemes);
  out.config.plugin_namespaces = std::move(document.plugin_namespaces);
  return out;
}

}  // namespace kelvo::app_config::detail
