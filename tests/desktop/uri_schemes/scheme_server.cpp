// Serves the three schemes over a folder through the loopback adapter, so a real browser can
// load extension pages. The folder holds "data" (the application data folder), "resource",
// "icons" and "thumbs". Prints "listening <port>" once ready and serves until its standard input
// closes.
//
//   kelvo-uri-schemes-server <folder>

#include <iostream>
#include <string>

#include "kelvo/host/scheme_http_adapter.h"
#include "kelvo/host/scheme_registry.h"
#include "kelvo/uri_schemes/uri_schemes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kelvo-uri-schemes-server <folder>\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  auto context = std::make_shared<kelvo::uri_schemes::SchemeContext>();
  context->app_data = root / "data";
  context->resource = root / "resource";
  context->icon_cache = root / "icons";
  context->thumbnail_cache = root / "thumbs";
  context->frontend_origins = {"kelvo-app://localhost"};
  auto registry = std::make_shared<kelvo::host::SchemeRegistry>();
  kelvo::uri_schemes::register_schemes(*registry, context);
  auto adapter = kelvo::host::SchemeHttpAdapter::start(registry);
  if (!adapter) {
    std::cerr << adapter.error().message() << '\n';
    return 1;
  }
  std::cout << "listening " << (*adapter)->port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
