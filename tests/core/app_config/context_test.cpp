/*
 * Checks the context built from the built-in configuration, from parsed values to the messages for
 * data that cannot be used. Tests of the defaults read one shared context that is built on first
 * use. Tests that need other options build their own with build_context, and tests that damage the
 * data pass edited JSON text to build_context_for_testing. Each build yields a value or an error
 * string, so a test asserts which of the two it got before it looks inside.
 */
#include "builtin_context.h"

namespace kelvo::app_config {
namespace {

// Default options give a release build, as the mode check in the first test confirms. The object
// lives until the process ends, so tests may keep references and pointers into it.
const AppContext& release_context() { return builtin_context(); }

TEST(AppContextTest, CarriesIdentityAndPackageInformation) {
  const AppContext& context = release_context();
  const Identity& id = context.config().identity;
  EXPECT_EQ(id.product_name, "kelvo");
  EXPECT_EQ(id.identifier, "org.kelvo");
  EXPECT_EQ(id.version, "0.1.2");
  EXPECT_EQ(id.description, "A fast, open-source launcher for macOS, Windows, and Linux.");
  EXPECT_EQ(id.dev_url, "http://localhost:1420/");
  // The development address is part of the configuration in a release build too, but page
  // addresses are formed on the custom scheme instead.
  EXPECT_EQ(context.frontend_url("index.html"), "kelvo-app://localhost/index.html");

  const PackageInfo& package = context.package_info();
  EXPECT_EQ(package.name, "kelvo");
  EXPECT_EQ(package.package_name, "kelvo");
  // The version is held as three numbers and must print back to the text it was read from.
  EXPECT_EQ(package.version, (SemanticVersion{0, 1, 2}));
  EXPECT_EQ(package.version.to_string(), "0.1.2");
  EXPECT_EQ(package.description, id.description);
  EXPECT_FALSE(package.authors.empty());
  EXPECT_EQ(context.mode(), BuildMode::Release);
}

// Position matters here: window i is compared with row i, so reordering the records in the
// built-in data fails this test even when their contents are unchanged.
TEST(AppContextTest, DeclaresTheFourWindowsInOrder) {
  const auto& windows = release_context().config().windows;
  // Stops the test on a wrong count, since the loop below indexes the list without a bounds check.
  ASSERT_EQ(windows.size(), 4u);
  struct Row {
    std::string label, url, title;
    double width, height;
    // The rows fill these ten flags by position. Two swapped values still compile, so a new flag
    // has to go into the struct and into the same place in each row.
    bool center, resizable, focus, focusable, decorations, transparent, always_on_top, skip_taskbar,
        shadow, hidden_title;
    TitleBarStyle style;
  };
  const Row rows[] = {
      {"main", "index.html", "kelvo", 750, 480, true, true, true, true, false, true, true, false,
       true, false, TitleBarStyle::Visible},
      {"settings", "/settings", "Kelvo Settings", 1000, 700, false, true, true, true, true, false,
       false, false, true, true, TitleBarStyle::Overlay},
      {"hud", "/hud", "Kelvo HUD", 360, 80, false, false, false, true, false, true, true, true,
       false, false, TitleBarStyle::Visible},
      {"snap-guides", "/snap-guides", "Kelvo Snap Guides", 1, 1, false, false, false, false, false,
       true, true, true, false, false, TitleBarStyle::Visible},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    // Adds the window label to a failure message, which would otherwise not tell which pass of the
    // loop failed.
    SCOPED_TRACE(rows[i].label);
    const WindowDefinition& w = windows[i];
    EXPECT_EQ(w.label, rows[i].label);
    EXPECT_EQ(w.url, rows[i].url);
    EXPECT_EQ(w.title, rows[i].title);
    EXPECT_EQ(w.width, rows[i].width);
    EXPECT_EQ(w.height, rows[i].height);
    EXPECT_EQ(w.center, rows[i].center);
    EXPECT_EQ(w.resizable, rows[i].resizable);
    EXPECT_EQ(w.focus, rows[i].focus);
    EXPECT_EQ(w.focusable, rows[i].focusable);
    EXPECT_EQ(w.decorations, rows[i].decorations);
    EXPECT_EQ(w.transparent, rows[i].transparent);
    EXPECT_EQ(w.always_on_top, rows[i].always_on_top);
    EXPECT_EQ(w.skip_taskbar, rows[i].skip_taskbar);
    EXPECT_EQ(w.shadow, rows[i].shadow);
    EXPECT_EQ(w.hidden_title, rows[i].hidden_title);
    EXPECT_EQ(w.title_bar_style, rows[i].style);
    // Fields the records leave to their defaults.
    EXPECT_FALSE(w.visible);
    // A window is created at start-up but not shown, so being created and being visible are
    // separate settings.
    EXPECT_TRUE(w.create);
    EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.drag_drop_enabled);
    // One check covers six optional settings. If it fails, the message does not tell which of them
    // has a value.
    EXPECT_FALSE(w.x || w.y || w.min_width || w.max_height || w.theme || w.background_color);
  }
  // The lookup returns a pointer into the configuration's own list and not to a copy, hence the
  // comparison of addresses. "hud" is the third record, index 2.
  EXPECT_EQ(release_context().config().find_window("hud"), &windows[2]);
  // Labels are compared with regard to case, unlike title bar styles, and an unknown label gives
  // null.
  EXPECT_EQ(release_context().config().find_window("Main"), nullptr);
}

TEST(AppContextTest, TitleBarStyleIsReadWithoutRegardToCase) {
  EXPECT_EQ(title_bar_style_from("Overlay"), TitleBarStyle::Overlay);
  EXPECT_EQ(title_bar_style_from("TRANSPARENT"), TitleBarStyle::Transparent);
  // A name that is not a known style falls back to Visible and raises no error.
  EXPECT_EQ(title_bar_style_from("hidden"), TitleBarStyle::Visible);
}

// The expected text is compared character by character, so the order of directives and sources
// counts. The pieces are joined with nothing between them, which is why each one but the last ends
// in a space.
constexpr std::string_view kReleasePolicy =
    "default-src 'self'; worker-src 'self' blob:; script-src 'self' blob: kelvo-extension: "
    "http://kelvo-extension.localhost 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' blob: kelvo-icon: http://kelvo-icon.localhost kelvo-extension: "
    "http://kelvo-extension.localhost kelvo-thumb: http://kelvo-thumb.localhost asset: "
    "https://asset.localhost data: https://*; connect-src 'self' https://api.openai.com "
    "https://api.anthropic.com https://generativelanguage.googleapis.com https://openrouter.ai "
    "https://api.kelvo.org http://localhost:* https://*; frame-src kelvo-extension: "
    "http://kelvo-extension.localhost blob:; font-src 'self'; object-src 'none'; base-uri 'self'";

TEST(AppContextTest, PoliciesOfReleaseAndDevelopmentBuilds) {
  const SecuritySettings& security = release_context().config().security;
  EXPECT_EQ(security.release_policy.to_string(), kReleasePolicy);
  std::string development(kReleasePolicy);
  // The two policies differ by one source. find stops at the first 'unsafe-inline', which belongs
  // to script-src, and 15 is its length with both quotes. The later one in style-src stays as it
  // is. A directive with the same source placed before script-src would move the replacement to
  // the wrong spot.
  development.replace(development.find("'unsafe-inline'"), 15, "'unsafe-inline' 'unsafe-eval'");
  EXPECT_EQ(security.development_policy.to_string(), development);
  // The context hands out the policy that fits its build mode, here the release one.
  EXPECT_EQ(release_context().policy().to_string(), kReleasePolicy);

  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.disable_policy_additions);
  EXPECT_FALSE(security.asset_protocol_enabled);
  EXPECT_TRUE(security.asset_protocol_scope.empty());
  EXPECT_EQ(security.pattern, "brownfield");
  EXPECT_EQ(security.capabilities, (std::vector<std::string>{"default", "hud", "snap-guides"}));
  EXPECT_TRUE(security.macos_private_api);
  EXPECT_FALSE(security.global_frontend_interface);
}

TEST(AppContextTest, PluginSettingsHoldExactlyFourEntries) {
  const PluginSettings& plugins = release_context().config().plugins;
  // Each plug-in's settings are kept as JSON text under its name. An empty object and null remain
  // distinct, as "fs" and "http" show, and the comparisons below depend on the exact spacing.
  ASSERT_EQ(plugins.entries_json.size(), 4u);
  EXPECT_EQ(plugins.entries_json.at("deep-link"), R"({"desktop":{"schemes":["kelvo"]}})");
  EXPECT_EQ(plugins.entries_json.at("fs"), "{}");
  EXPECT_EQ(plugins.entries_json.at("http"), "null");
  // Parsed before the checks, so the order of members and the spacing of this entry do not matter.
  const auto updater = kelvo::Json::parse(plugins.entries_json.at("updater"));
  EXPECT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater["active"], true);
  // The typed fields repeat what the raw entries hold: this list comes out equal to the schemes in
  // the "deep-link" text above, and the key below is compared with its raw form.
  EXPECT_EQ(plugins.deep_link_schemes, std::vector<std::string>{"kelvo"});
  ASSERT_EQ(plugins.updater.endpoints.size(), 1u);
  // The configuration stores the address with its placeholders unfilled. They are replaced when a
  // request address is made.
  EXPECT_TRUE(plugins.updater.endpoints[0].ends_with(
      "/api/update/{{target}}-{{arch}}/{{current_version}}"));
  EXPECT_TRUE(plugins.updater.endpoints[0].starts_with("https://"));
  EXPECT_EQ(plugins.updater.pubkey.size(), 152u);
  EXPECT_EQ(updater["pubkey"], plugins.updater.pubkey);

  const auto& config = release_context().config();
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  // Adding or removing a plug-in namespace in the built-in data means changing this count.
  EXPECT_EQ(config.plugin_namespaces.size(), 24u);
}

TEST(AppContextTest, UpdateAddressFillsOnlyThePlaceholders) {
  const std::string& endpoint = release_context().config().plugins.updater.endpoints[0];
  // The built-in address ends in {{target}}-{{arch}}/{{current_version}}, so darwin, aarch64 and
  // 0.1.2 give darwin-aarch64/0.1.2, and the rest of the text is left as it was.
  auto url = update_request_url(endpoint, "darwin", "aarch64",
                                release_context().package_info().version.to_string());
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "https://api.kelvo.org/api/update/darwin-aarch64/0.1.2");

  // The protocol is checked when the request address is made. Plain http is refused even for the
  // usual host, and an address without placeholders gets the same check.
  for (std::string_view insecure : {"http://api.kelvo.org/api/update/{{target}}", "ftp://x/"}) {
    auto refused = update_request_url(insecure, "linux", "x86_64", "0.1.2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
  }
}

TEST(AppContextTest, UpdaterEndpointAndKeyAreSettingsWithBuiltInDefaults) {
  const std::string builtin_key = release_context().config().plugins.updater.pubkey;
  // Another well-formed key file (all-zero key id and key).
  const std::string other_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFBQU"
      "FBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";
  // The same options object is changed step by step below, so each build sees what the earlier
  // steps left in it.
  ContextOptions options;
  options.updater_endpoint = "https://updates.example.test/{{target}}/{{arch}}/{{current_version}}";
  auto context = build_context(options);
  ASSERT_TRUE(context) << context.error();
  // An endpoint given in the options replaces the built-in list instead of being added to it.
  EXPECT_EQ(context->config().plugins.updater.endpoints,
            std::vector<std::string>{*options.updater_endpoint});
  // The two settings are independent: overriding the address leaves the built-in key in place.
  EXPECT_EQ(context->config().plugins.updater.pubkey, builtin_key);
  // The override must reach the raw JSON entry as well as the typed field, or readers of the two
  // forms would disagree.
  EXPECT_NE(context->config().plugins.entries_json.at("updater").find("updates.example.test"),
            std::string::npos);

  // The endpoint comes from the environment, which may hold any bytes.
  options.updater_endpoint = "https://updates.example.test/caf\xe9/{{target}}";
  auto latin1 = build_context(options);
  ASSERT_TRUE(latin1) << latin1.error();
  // The byte E9 on its own is not valid UTF-8. The build still succeeds, and the JSON text carries
  // the replacement character U+FFFD, encoded as EF BF BD, in its place.
  EXPECT_NE(latin1->config().plugins.entries_json.at("updater").find("caf\xEF\xBF\xBD"),
            std::string::npos);
  // Clears the address so that the next builds change the key alone.
  options.updater_endpoint.reset();

  options.updater_pubkey = other_key;
  auto rekeyed = build_context(options);
  ASSERT_TRUE(rekeyed) << rekeyed.error();
  EXPECT_EQ(rekeyed->config().plugins.updater.pubkey, other_key);

  options.updater_pubkey = "bm90IGEga2V5";  // "not a key"
  auto refused = build_context(options);
  ASSERT_FALSE(refused);
  // This text is valid Base64, so it gets past decoding and is refused for its content. Text that
  // is not Base64 has its own message, covered by the "bad updater key" case below.
  EXPECT_THAT(refused.error(), testing::HasSubstr("minisign"));
}

TEST(AppContextTest, UpdaterSettingsComeFromTheEnvironment) {
  ::setenv("KELVO_UPDATER_ENDPOINT", "https://mirror.example.test/{{target}}", 1);
  ::unsetenv("KELVO_UPDATER_PUBKEY");
  // Both variables are put into a known state first: the last argument of setenv overwrites an
  // inherited address, and the key is removed. The address is removed again before the checks, so
  // they see what was captured here and not the live environment.
  const ContextOptions options = ContextOptions::from_environment(BuildMode::Development);
  ::unsetenv("KELVO_UPDATER_ENDPOINT");
  EXPECT_EQ(options.mode, BuildMode::Development);
  EXPECT_EQ(options.updater_endpoint, "https://mirror.example.test/{{target}}");
  EXPECT_FALSE(options.updater_pubkey);
  // A variable that is not set leaves the option empty, which is what lets the built-in default
  // apply.
  EXPECT_FALSE(ContextOptions::from_environment(BuildMode::Release).updater_endpoint);
}

TEST(AppContextTest, DefaultWindowIconIsARoundedSquare) {
  const auto& icon = release_context().default_window_icon();
  // 4096 bytes are 32 x 32 pixels of four bytes each.
  ASSERT_EQ(icon.size(), 4096u);
  // Pixels are stored row by row with alpha as the last of four bytes. For (16, 0) that is (0 * 32
  // + 16) * 4 + 3 = 67, and for (31, 31) it is 4095, the last byte.
  auto alpha = [&](int x, int y) { return icon[(y * kWindowIconSize + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  // Opaque in the middle of the top edge but clear at the corners: the shape reaches the border
  // and its corners are cut away.
  EXPECT_EQ(alpha(16, 0), 255);
}

TEST(AppContextTest, DevelopmentBuildServesTheDevelopmentPolicy) {
  ContextOptions options;
  options.mode = BuildMode::Development;
  auto context = build_context(options);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->policy().to_string(),
            context->config().security.development_policy.to_string());
  // Checks the policy on a served page too, since choosing the right policy has no effect until it
  // is sent along with the page.
  auto page = context->serve("/");
  ASSERT_TRUE(page.content_security_policy);
  EXPECT_THAT(*page.content_security_policy, testing::HasSubstr("'unsafe-eval'"));
}

// A malformed entry in the built-in data fails the context build with a message naming it.
struct MalformedCase {
  std::string name;
  // Edits parsed copies in place. The map is keyed by capability id, such as "default" or "hud".
  std::function<void(kelvo::Json& config, std::map<std::string, kelvo::Json>& caps)> edit;
  // A part of the expected error and not the whole text, so a case may leave out the path to the
  // entry.
  std::string message;
};

TEST(AppContextTest, MalformedConfigurationFailsWithAClearMessage) {
  auto add_permission = [](kelvo::Json entry) {
    // The entry is captured by value because the returned function runs long after add_permission
    // has returned. A reference to the parameter would dangle by then.
    return [entry](kelvo::Json&, std::map<std::string, kelvo::Json>& caps) {
      // The entry goes to the end of the list. The first case expects permissions[200], so the
      // built-in "default" capability has 200 entries, numbered 0 to 199, and adding one there
      // shifts that index.
      caps["default"]["permissions"].push_back(entry);
    };
  };
  // The extra pair of braces around an "allow" value makes it a list holding one object, which is
  // why the messages speak of allow[0].
  const std::vector<MalformedCase> cases = {
      {"unknown base directory",
       add_permission(
           {{"command", "plugin:fs|read_file"}, {"allow", {{{"path", "$APPDATAX/x/**"}}}}}),
       "capabilities/default.json.permissions[200].allow[0].path: path pattern \"$APPDATAX/x/**\": "
       "unknown base-directory variable $APPDATAX"},
      {"relative path",
       add_permission({{"command", "plugin:fs|read_file"}, {"allow", {{{"path", "data/**"}}}}}),
       "must be absolute or begin with a base-directory variable"},
      {"glob inside a component",
       add_permission({{"command", "plugin:fs|read_file"}, {"allow", {{{"path", "/a**b"}}}}}),
       "\"**\" must be a whole path component"},
      {"url group",
       add_permission(
           {{"command", "plugin:http|fetch"}, {"allow", {{{"url", "https://(a|b).com/*"}}}}}),
       "URL pattern \"https://(a|b).com/*\": uses groups or escapes"},
      {"url without protocol",
       add_permission({{"command", "plugin:http|fetch"}, {"allow", {{{"url", "//x.com/*"}}}}}),
       "has no protocol"},
      {"url entry in an fs scope",
       add_permission({{"command", "plugin:fs|read_file"}, {"allow", {{{"url", "https://*"}}}}}),
       "not a scope value this plug-in understands"},
      {"scope on an unscoped plug-in",
       add_permission({{"command", "plugin:log|log"}, {"allow", {{{"path", "/x"}}}}}),
       "the plug-in \"log\" takes no scope"},
      {"program with argument rules",
       add_permission({{"command", "plugin:shell|execute"},
                       {"allow", {{{"name", "x"}, {"cmd", "x"}, {"args", {"-c"}}}}}}),
       "only \"args\": true is supported"},
      {"command without a bar", add_permission("plugin:fs"),
       "\"plugin:fs\" is not a plug-in command name"},
      {"upper-case command", add_permission("plugin:fs|Read"), "is not a plug-in command name"},
      {"unknown plug-in", add_permission("plugin:teleport|go"),
       "no plug-in \"teleport\" publishes permissions"},
      {"unknown entry shape", add_permission({{"permission", "plugin:fs|read"}}),
       "expected a command name, a scoped command or a global scope"},
      {"capability without windows",
       [](kelvo::Json&, auto& caps) { caps["hud"]["windows"] = kelvo::Json::array(); },
       "capabilities/hud.json.windows: a capability needs at least one window"},
      {"capability missing", [](kelvo::Json&, auto& caps) { caps.erase("snap-guides"); },
       "capability \"snap-guides\" has no definition"},
      {"unknown window member",
       [](kelvo::Json& config, auto&) { config["windows"][1]["widht"] = 3; },
       "app_config.json.windows[1]: unknown member \"widht\""},
      {"duplicate window label",
       [](kelvo::Json& config, auto&) { config["windows"][3]["label"] = "hud"; },
       "duplicate window label \"hud\""},
      {"bad version", [](kelvo::Json& config, auto&) { config["package"]["version"] = "0.1"; },
       "app_config.json.package.version: \"0.1\" is not MAJOR.MINOR.PATCH"},
      {"bad updater key",
       [](kelvo::Json& config, auto&) { config["plugins"]["updater"]["pubkey"] = "!!!!"; },
       "app_config.json.plugins.updater.pubkey: the updater key is not Base64"},
      {"policy token with a separator",
       [](kelvo::Json& config, auto&) { config["security"]["csp"][0][1] = "'self'; script-src *"; },
       "is not a single policy token"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigSources& builtin = builtin_config_sources();
    // Parsed again on each pass, so one case's edit cannot leak into the next.
    kelvo::Json config = kelvo::Json::parse(builtin.app_config);
    std::map<std::string, kelvo::Json> caps;
    for (const auto& [id, text] : builtin.capabilities) caps[id] = kelvo::Json::parse(text);
    c.edit(config, caps);
    ConfigSources edited{config.dump(), {}};
    // The build takes text, so the edited values are written out again, in order of id because the
    // map is sorted. An erased capability is left out here while its id is still referred to, and
    // that mismatch produces the "has no definition" message.
    for (const auto& [id, json] : caps) edited.capabilities.emplace_back(id, json.dump());

    auto built = build_context_for_testing(edited, {});
    ASSERT_FALSE(built);
    EXPECT_THAT(built.error(), testing::StartsWith("built-in configuration: "));
    EXPECT_THAT(built.error(), testing::HasSubstr(c.message));
  }
}

TEST(AppContextTest, TextThatIsNotJsonFailsNamingTheFile) {
  ConfigSources sources = builtin_config_sources();
  // The cut-off text replaces an entry in a copy of the sources, leaving the built-in ones
  // untouched. The table above cannot express this case, because its edits work on values that
  // have already been parsed.
  sources.capabilities[0].second = "{ \"identifier\": ";
  auto built = build_context_for_testing(sources, {});
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error(), testing::HasSubstr("capabilities/default.json: not valid JSON"));
}

}  // namespace
}  // namespace kelvo::app_config
