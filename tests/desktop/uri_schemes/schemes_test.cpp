// The three scheme handlers over a temp tree, in process, and the text pieces they are made of.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kelvo/host/scheme_registry.h"
#include "kelvo/uri_schemes/uri_schemes.h"
#include "scheme_text.h"
#include "scheme_tree.h"

namespace kelvo::uri_schemes {
namespace {

// Leaves the method and headers at their defaults; the last test here reads that method back as
// "GET".
host::SchemeRequest get(std::string url) {
  host::SchemeRequest request;
  request.url = std::move(url);
  return request;
}

TEST(SchemeText, SchemePathTakesTheFirstPrefixInAnyCase) {
  struct Case {
    std::string_view uri, expected;
  } cases[] = {
      {"kelvo-icon://localhost/a.png", "a.png"},
      {"KELVO-ICON://LOCALHOST/a.png", "a.png"},
      {"kelvo-icon://a.png", "a.png"},
      {"http://kelvo-icon.localhost/a.png", "a.png"},
      {"HTTP://Kelvo-Icon.LocalHost/a.png", "a.png"},
      {"kelvo-icon://localhostx/a.png", "localhostx/a.png"},
      {"https://kelvo-icon.localhost/a.png", "https://kelvo-icon.localhost/a.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(scheme_path(c.uri, "kelvo-icon"), c.expected) << c.uri;
}

// A URI that ends at its authority gets a "/", put before the query if there is one; a URI that
// already has a path is left alone.
TEST(SchemeText, RenderedUriHasAPathAfterItsAuthority) {
  EXPECT_EQ(render_uri("kelvo-extension://alpha"), "kelvo-extension://alpha/");
  EXPECT_EQ(render_uri("kelvo-extension://alpha?theme=dark"),
            "kelvo-extension://alpha/?theme=dark");
  EXPECT_EQ(render_uri("kelvo-extension://alpha/view.html"), "kelvo-extension://alpha/view.html");
}

// The first "theme=" part decides, so "theme=light&theme=dark" gives light. A bare "theme" has no
// value and is passed over, the name must match in case, and an unknown value falls back to both
// schemes.
TEST(SchemeText, ViewColorSchemeFollowsTheFirstTheme) {
  struct Case {
    std::optional<std::string_view> query;
    std::string_view expected;
  } cases[] = {
      {std::nullopt, "light dark"},
      {"", "light dark"},
      {"theme=dark", "dark"},
      {"view=list&theme=light", "light"},
      {"theme=blue", "light dark"},
      {"theme&theme=dark", "dark"},
      {"theme=light&theme=dark", "light"},
      {"Theme=dark", "light dark"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(view_color_scheme(c.query), c.expected) << c.query.value_or("<none>");
}

// The snippet goes right after the opening head tag, and a ">" inside a quoted attribute does not
// end that tag. Without a head, a new one is put after the html tag, else after the doctype, else
// at the very front. "<header>" is no head, an unclosed "<html" is no tag, and text that is not
// valid UTF-8 comes back unchanged.
TEST(SchemeText, SnippetGoesIntoTheHeadAndNeverBeforeTheDoctype) {
  struct Case {
    std::string html, expected;
  } cases[] = {
      {"<html><head><title>t</title></head></html>", "<html><head>S<title>t</title></head></html>"},
      {"<HEAD>x", "<HEAD>Sx"},
      {"<!DOCTYPE html><head lang=\"a>b\" id=h>x", "<!DOCTYPE html><head lang=\"a>b\" id=h>Sx"},
      {"<head\n>x", "<head\n>Sx"},
      {"<!doctype html><html lang=\"en\"><header>h</header>",
       "<!doctype html><html lang=\"en\"><head>S</head><header>h</header>"},
      {"<!-- c -->\n<!DOCTYPE html>\n<body>b",
       "<!-- c -->\n<!DOCTYPE html><head>S</head>\n<body>b"},
      {"\xEF\xBB\xBF<!DOCTYPE html><HTML>b", "\xEF\xBB\xBF<!DOCTYPE html><HTML><head>S</head>b"},
      {"plain text", "<head>S</head>plain text"},
      {"", "<head>S</head>"},
      {"<html", "<head>S</head><html"},
      {"\xFF<head>", "\xFF<head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_into_head(c.html, "S"), c.expected) << c.html;
  // Each call inserts directly after "<head>", so what is injected last stands first: the role
  // goes in before the color scheme, and the meta tag ends up ahead of the script.
  EXPECT_EQ(inject_color_scheme(inject_kelvo_role("<head>", "view"), "dark"),
            "<head><meta name=\"color-scheme\" content=\"dark\">"
            "<script>window.__KELVO_ROLE__ = \"view\";</script>");
}

// Whatever is not in the table is served as text/plain, including near misses such as "htm" and
// "mjs". ".png" counts as a name without an extension, since nothing stands before its dot.
TEST(SchemeText, MimeTypeByExtensionIgnoringCase) {
  struct Case {
    std::string_view path, expected;
  } cases[] = {
      {"a/b.js", "application/javascript"},
      {"b.CSS", "text/css"},
      {"b.Html", "text/html"},
      {"b.json", "application/json"},
      {"b.png", "image/png"},
      {"b.jpg", "image/jpeg"},
      {"b.JPEG", "image/jpeg"},
      {"b.gif", "image/gif"},
      {"b.svg", "image/svg+xml"},
      {"b.webp", "image/webp"},
      {"b.bmp", "image/bmp"},
      {"b.ico", "image/x-icon"},
      {"b.htm", "text/plain"},
      {"b.mjs", "text/plain"},
      {"b.woff2", "text/plain"},
      {"README", "text/plain"},
      {".png", "text/plain"},
      {"b.\xFFpng", "text/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_mime_type(c.path), c.expected) << c.path;
}

// The raw name is split at "/" first and each segment is decoded after that. "..%2Fx" is therefore
// one segment that decodes to "../x", and it is refused for the slash it now holds. A segment
// equal to "..", or holding a backslash or a zero byte, is refused as well, while "..a" is an
// ordinary name. An incomplete or invalid escape stays as written, so "100%.txt" keeps its percent
// sign.
TEST(SchemeText, ExtensionFileNamesDecodeSegmentBySegment) {
  struct Case {
    std::string_view raw;
    // No value means the name is refused, which the handler tests below see as status 403.
    std::optional<std::string> expected;
  } cases[] = {
      {"my%20icon.png", "my icon.png"},
      {"dist/%C3%A9t%C3%A9.css", "dist/\xC3\xA9t\xC3\xA9.css"},
      {"100%.txt", "100%.txt"},
      {"a%2", "a%2"},
      {"a%zz", "a%zz"},
      {"%2E%2E/x", std::nullopt},
      {"../x", std::nullopt},
      {"a/..", std::nullopt},
      {"..%2Fx", std::nullopt},
      {"a%2Fb", std::nullopt},
      {"a%5Cb", std::nullopt},
      {"a\\b", std::nullopt},
      {"a%00.png", std::nullopt},
      {"..a/b..", "..a/b.."},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_extension_file_name(c.raw), c.expected) << c.raw;
}

// A URL and the reply it must get. Refusals leave out the type, which check() does not compare for
// them.
struct Expect {
  std::string url;
  std::uint16_t status;
  std::string body;  // for 200
  std::string content_type = {};
};

class ExtensionScheme : public ::testing::Test {
 protected:
  testing::SchemeTree tree;
  // Declared after the tree it is built from. It is a copy, so a test may change it without
  // touching the tree.
  SchemeContext context = tree.context();

  // Calls the handler directly, without a registry, so the reply's own fields are checked here and
  // the headers made from them in the registration test.
  void check(const Expect& e) {
    const auto response = handle_extension_request(context, get(e.url));
    EXPECT_EQ(response.status, e.status) << e.url;
    // Every reply other than 200 must be bare: no body, no type and no policy.
    if (e.status != 200) {
      EXPECT_TRUE(response.body.empty() && !response.content_type &&
                  !response.content_security_policy)
          << e.url;
      return;
    }
    EXPECT_EQ(response.body, e.body) << e.url;
    // A missing type reads as the empty string, so a 200 reply without one fails against any type
    // named in the table.
    EXPECT_EQ(response.content_type.value_or(""), e.content_type) << e.url;
    EXPECT_EQ(response.content_security_policy.value_or(""), EXTENSION_CSP) << e.url;
  }
};

TEST_F(ExtensionScheme, FindsFilesInTheirSources) {
  // A named pipe is no file to serve, and opening it must not wait for a writer.
  ASSERT_EQ(::mkfifo((tree.data() / "extensions/alpha/pipe.js").c_str(), 0600), 0);
  const Expect cases[] = {
      {"kelvo-extension://alpha/app.js", 200, "dist script", "application/javascript"},
      {"kelvo-extension://localhost/alpha/app.js", 200, "dist script", "application/javascript"},
      {"http://kelvo-extension.localhost/alpha/app.js", 200, "dist script",
       "application/javascript"},
      {"KELVO-EXTENSION://alpha/app.js?x=1#f", 200, "dist script", "application/javascript"},
      {"http://kelvo-extension.localhost/alpha", 200, "alpha index", "text/html"},
      {"kelvo-extension://localhost/alpha", 200, "alpha index", "text/html"},
      {"kelvo-extension://alpha", 404, ""},
      {"kelvo-extension://alpha/", 404, ""},
      {"kelvo-extension://alpha/missing.js", 404, ""},
      {"kelvo-extension://alpha/dist", 404, ""},
      {"kelvo-extension://alpha/pipe.js", 404, ""},
      // Names with spaces, non-ASCII letters and a literal "%" load.
      {"kelvo-extension://alpha/my%20icon.png", 200, "png with a space", "image/png"},
      {"kelvo-extension://alpha/%C3%A9t%C3%A9.CSS", 200, "css", "text/css"},
      {"kelvo-extension://alpha/100%.txt", 200, "literal percent", "text/plain"},
      // The developer folder goes first, then the built-in features, then the installed one.
      {"kelvo-extension://beta/shared.txt", 200, "developer beta", "text/plain"},
      {"kelvo-extension://beta/secret.txt", 200, "beta's secret", "text/plain"},
      {"kelvo-extension://gamma/readme.md", 200, "developer gamma", "text/plain"},
      {"kelvo-extension://localhost/tools", 200, "built-in tools", "text/html"},
      // The small copy of an icon, for the exact query part "icon".
      {"kelvo-extension://alpha/logo.png?icon", 200, "small logo", "image/png"},
      {"kelvo-extension://alpha/logo.png?size=2&icon", 200, "small logo", "image/png"},
      {"kelvo-extension://alpha/logo.png?icon=1", 200, "large logo", "image/png"},
      {"kelvo-extension://alpha/app.js?icon", 200, "dist script", "application/javascript"},
  };
  for (const auto& e : cases) check(e);
}

// 403 covers names that climb and links whose target lies outside the serving folder, even where
// that target exists. builtin-link is refused although the same page is served under the id
// "tools". Ids are checked too: ".." would lead from extensions to settings.dat.
// "alpha//etc/passwd" is only 404, because it is not taken as an absolute path.
TEST_F(ExtensionScheme, RefusesWhatLiesOutsideTheServingFolder) {
  const Expect cases[] = {
      {"kelvo-extension://alpha/beta-secret", 403, ""},
      {"kelvo-extension://alpha/outside", 403, ""},
      {"kelvo-extension://alpha/builtin-link", 403, ""},
      {"kelvo-extension://alpha/..%2Fbeta%2Fsecret.txt", 403, ""},
      {"kelvo-extension://alpha/%2E%2E/beta/secret.txt", 403, ""},
      {"kelvo-extension://alpha/../beta/secret.txt", 403, ""},
      {"kelvo-extension://alpha/a%00.png", 403, ""},
      {"kelvo-extension://../settings.dat", 403, ""},
      {"kelvo-extension://./extensions/beta/secret.txt", 403, ""},
      {"kelvo-extension://alpha//etc/passwd", 404, ""},
      {"kelvo-extension://alpha/missing-outside/../../beta/secret.txt", 403, ""},
  };
  for (const auto& e : cases) check(e);
}

TEST_F(ExtensionScheme, ViewAndWorkerPagesLearnTheirRole) {
  constexpr std::string_view kRole = "<script>window.__KELVO_ROLE__ = \"view\";</script>";
  const auto meta = [](std::string_view scheme) {
    return "<meta name=\"color-scheme\" content=\"" + std::string(scheme) + "\">";
  };
  // alpha's head tag carries an attribute, so the insertion has to come after the whole tag and
  // not after the bare word "<head".
  const std::string head = "<!DOCTYPE html><html lang=\"en\"><head data-page=\"alpha\">";
  const std::string rest = "<title>A</title></head><body></body></html>";
  // view.html gets the color scheme and then its role, worker.html gets only its role, and other
  // pages such as dist/page.html pass through untouched. beta's page has no head, so one is made
  // for it after the html tag.
  const Expect cases[] = {
      {"kelvo-extension://alpha/view.html?theme=dark", 200,
       head + meta("dark") + std::string(kRole) + rest, "text/html"},
      {"http://kelvo-extension.localhost/alpha/view.html?view=x&theme=light", 200,
       head + meta("light") + std::string(kRole) + rest, "text/html"},
      {"kelvo-extension://alpha/view.html?theme=sepia", 200,
       head + meta("light dark") + std::string(kRole) + rest, "text/html"},
      {"kelvo-extension://alpha/view.html", 200,
       head + meta("light dark") + std::string(kRole) + rest, "text/html"},
      {"kelvo-extension://beta/view.html", 200,
       "<!doctype html>\n<html lang=\"en\"><head>" + meta("light dark") + std::string(kRole) +
           "</head><body>beta</body></html>",
       "text/html"},
      {"kelvo-extension://alpha/worker.html", 200,
       "<html><head><script>window.__KELVO_ROLE__ = "
       "\"worker\";</script></head><body></body></html>",
       "text/html"},
      {"kelvo-extension://alpha/dist/page.html", 200, "<head></head>", "text/html"},
  };
  for (const auto& e : cases) check(e);
}

TEST_F(ExtensionScheme, SourcesWithoutABaseFolderAreSkipped) {
  // An empty app_data takes away both the installed extensions and the developer map, which lie
  // under it. The built-in features come from the resource folder and are still served.
  context.app_data.clear();
  check({"kelvo-extension://alpha/app.js", 404, ""});
  check({"kelvo-extension://localhost/tools", 200, "built-in tools", "text/html"});
}

TEST_F(ExtensionScheme, AMalformedDeveloperMapIsSkipped) {
  // The wrong top-level type, a folder that is not a string, and text that is no JSON at all. In
  // each case the lookup goes on to the next source: beta falls back to its installed copy, while
  // gamma, known only from the map, becomes 404.
  for (const std::string map : {"[]", "{\"beta\": 3}", "not json"}) {
    testing::SchemeTree::put(tree.data() / "dev_extensions.json", map);
    check({"kelvo-extension://beta/shared.txt", 200, "installed beta", "text/plain"});
    check({"kelvo-extension://gamma/readme.md", 404, ""});
  }
}

// Unlike extension files, these names are a single segment, so an encoded slash is refused. A
// trailing slash is dropped, and "app.png%23x" still gives app.png: the part from the decoded "#"
// is cut off. The type check for svg minds case here, so app.SVG is sent as image/png.
TEST(CacheSchemes, ServePlainNamesFromTheirFolders) {
  testing::SchemeTree tree;
  const auto context = tree.context();
  ASSERT_EQ(::mkfifo((tree.root() / "icons/pipe.png").c_str(), 0600), 0);
  struct Case {
    std::string url;
    std::uint16_t status;
    std::string body, content_type = {};
  } icons[] = {
      {"kelvo-icon://localhost/app.png", 200, "icon png", "image/png"},
      {"kelvo-icon://app.svg", 200, "<svg/>", "image/svg+xml"},
      {"http://kelvo-icon.localhost/app.gif", 200, "gif", "image/gif"},
      {"kelvo-icon://localhost/app.SVG", 200, "upper svg", "image/png"},
      {"kelvo-icon://localhost/a%20b.png", 200, "spaced", "image/png"},
      {"kelvo-icon://localhost/app.png?v=2", 200, "icon png", "image/png"},
      {"kelvo-icon://localhost/app.png/", 200, "icon png", "image/png"},
      {"kelvo-icon://localhost/app.png%23x", 200, "icon png", "image/png"},
      {"kelvo-icon://localhost/missing.png", 404, ""},
      {"kelvo-icon://localhost/", 404, ""},
      {"kelvo-icon://localhost/pipe.png", 404, ""},
      {"kelvo-icon://localhost/..%2Fthumbs%2F0123456789abcdef.png", 403, ""},
      {"kelvo-icon://localhost/a%2Fb.png", 403, ""},
      {"kelvo-icon://localhost/a%5Cb.png", 403, ""},
      {"kelvo-icon://localhost/app.png%00.svg", 403, ""},
      {"kelvo-icon://localhost/..", 403, ""},
  };
  for (const auto& c : icons) {
    const auto response = handle_icon_request(context, get(c.url));
    // The error rows leave body and type empty, so these comparisons also prove that a refusal
    // carries neither.
    EXPECT_EQ(response.status, c.status) << c.url;
    EXPECT_EQ(response.body, c.body) << c.url;
    EXPECT_EQ(response.content_type.value_or(""), c.content_type) << c.url;
    EXPECT_FALSE(response.content_security_policy) << c.url;
  }
  const auto thumb =
      handle_thumbnail_request(context, get("kelvo-thumb://localhost/0123456789abcdef.png"));
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(thumb.body, "thumb");
  EXPECT_EQ(thumb.content_type.value_or(""), "image/png");
  // app.png exists among the icons but not among the thumbnails, so 404 shows that the two schemes
  // do not share a folder.
  EXPECT_EQ(handle_thumbnail_request(context, get("kelvo-thumb://localhost/app.png")).status, 404);
}

// Plain pairs can be compared and printed by the test library; order and duplicates are kept.
std::vector<std::pair<std::string, std::string>> headers_of(const host::HttpResponse& response) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : response.headers) out.emplace_back(h.name, h.value);
  return out;
}

// The whole header list is compared each time, so an extra, missing or reordered header fails the
// test.
TEST(SchemeRegistration, RepliesNameOnlyTheFrontEndsOrigins) {
  testing::SchemeTree tree;
  host::SchemeRegistry registry;
  ASSERT_TRUE(register_schemes(registry, std::make_shared<const SchemeContext>(tree.context())));
  // The names are already taken, so registering them again on the same registry must report
  // failure.
  EXPECT_FALSE(register_schemes(registry, std::make_shared<const SchemeContext>(tree.context())));

  auto request = get("kelvo-extension://alpha/app.js");
  auto response = registry.respond(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "dist script");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(headers_of(*response),
            (Headers{{"Access-Control-Allow-Origin", "kelvo-app://localhost"},
                     {"Cache-Control", "no-store"},
                     {"Content-Type", "application/javascript"},
                     {"Content-Security-Policy", std::string(EXTENSION_CSP)}}));

  // An origin outside frontend_origins, such as an extension's own page or "null", is not echoed.
  // It gets the first listed origin, which does not match the caller's, so a browser keeps the
  // reply from that page's script.
  struct Case {
    std::string origin, allowed;
  } origins[] = {
      {"http://localhost:1420", "http://localhost:1420"},
      {"kelvo-app://localhost", "kelvo-app://localhost"},
      {"http://kelvo-extension.localhost", "kelvo-app://localhost"},
      {"null", "kelvo-app://localhost"},
  };
  for (const auto& c : origins) {
    // A missing file on purpose: the front end must be able to read error replies too, so these
    // need the same origin header.
    auto icon = get("http://kelvo-icon.localhost/missing.png");
    icon.headers.push_back({"origin", c.origin});
    response = registry.respond(icon);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(headers_of(*response),
              (Headers{{"Access-Control-Allow-Origin", c.allowed}, {"Cache-Control", "no-store"}}))
        << c.origin;
  }
  response = registry.respond(get("kelvo-thumb://localhost/0123456789abcdef.png"));
  ASSERT_TRUE(response);
  EXPECT_EQ(headers_of(*response),
            (Headers{{"Access-Control-Allow-Origin", "kelvo-app://localhost"},
                     {"Cache-Control", "no-store"},
                     {"Content-Type", "image/png"}}));
  // A scheme nobody registered, or no scheme at all, gives no response, which the caller can tell
  // apart from a handler's own 404.
  EXPECT_FALSE(registry.respond(get("kelvo-other://x")));
  EXPECT_FALSE(registry.respond(get("no scheme")));
}

// For http and https the label before ".localhost" is the scheme, in lower case and without regard
// to the port. An empty label, a bare localhost or another host leaves the URL's own scheme,
// "http" in these cases.
TEST(SchemeRegistry, FindsTheSchemeInBothSpellings) {
  struct Case {
    std::string_view url;
    std::optional<std::string> scheme;
  } cases[] = {
      {"kelvo-icon://localhost/a", "kelvo-icon"},
      {"KELVO-ICON://a", "kelvo-icon"},
      {"http://kelvo-icon.localhost/a", "kelvo-icon"},
      {"https://Kelvo-Thumb.LOCALHOST:8080/a", "kelvo-thumb"},
      {"http://localhost/a", "http"},
      {"http://.localhost/a", "http"},
      {"http://example.com/a", "http"},
      {"://a", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::scheme_of(c.url), c.scheme) << c.url;

  host::SchemeRegistry registry;
  // The handler echoes its request, so the reply's body shows what the registry passed on.
  EXPECT_TRUE(registry.register_scheme("Kelvo-X", [](const host::SchemeRequest& r) {
    return host::HttpResponse{200, {}, r.method + " " + r.url};
  }));
  // Names are compared without regard to case, so "kelvo-x" collides with "Kelvo-X"; an empty name
  // is refused as well.
  EXPECT_FALSE(
      registry.register_scheme("kelvo-x", [](const auto&) { return host::HttpResponse{}; }));
  EXPECT_FALSE(registry.register_scheme("", [](const auto&) { return host::HttpResponse{}; }));
  EXPECT_TRUE(registry.has("KELVO-X"));
  const auto response = registry.respond(get("http://kelvo-x.localhost/p?q"));
  ASSERT_TRUE(response);
  // The URL reaches the handler unchanged, still in its http spelling and with its query, so
  // stripping the prefix is left to the handler.
  EXPECT_EQ(response->body, "GET http://kelvo-x.localhost/p?q");
}

}  // namespace
}  // namespace kelvo::uri_schemes
