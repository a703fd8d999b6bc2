// The application as `kelvo` builds it serves the three schemes from its own folders.

#include <gtest/gtest.h>

#include "kelvo/host/managed_state.h"
#include "kelvo/host/scheme_registry.h"
#include "temp_directory.h"
#include "test_app.h"

namespace kelvo::uri_schemes {
namespace {

// Requests go through the registry found in the application's state, so this covers the
// registration and the folders the application chose, not just the handlers.
TEST(SchemesInTheApplication, AnswerFromTheApplicationFolders) {
  testing::TestAppOptions options;
  options.start = false;  // the schemes are registered while the application is built
  testing::TestApp app(options);
  const auto data = app.root() / "data" / "org.kelvo";
  std::filesystem::create_directories(data / "extensions/alpha");
  std::filesystem::create_directories(data / "thumbnail_cache");
  // The files are written after the application is built, so they are found only if the handlers
  // look in the folders at request time.
  testing::write_file(data / "extensions/alpha/main.js", "script");
  testing::write_file(data / "thumbnail_cache/t.png", "thumb");

  const auto registry = app.app().state().try_get<host::SchemeRegistry>();
  ASSERT_TRUE(registry);
  for (const auto* scheme : {"kelvo-extension", "kelvo-icon", "kelvo-thumb"})
    EXPECT_TRUE(registry->has(scheme)) << scheme;
  // Without an Origin header the reply names the front end's own origin.
  host::SchemeRequest request;
  request.url = "kelvo-extension://alpha/main.js";
  auto response = registry->respond(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "script");
  // front() needs a header to be there, so an empty list must end the test here.
  ASSERT_FALSE(response->headers.empty());
  EXPECT_EQ(response->headers.front().name, "Access-Control-Allow-Origin");
  EXPECT_EQ(response->headers.front().value, "kelvo-app://localhost");

  // The same registry must also find the scheme in the host of an http URL, here without a port.
  request.url = "http://kelvo-thumb.localhost/t.png";
  response = registry->respond(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "thumb");
}

}  // namespace
}  // namespace kelvo::uri_schemes
