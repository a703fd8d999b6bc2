// Serves the embedded front end over HTTP on 127.0.0.1, with the policy header each page gets,
// so a real browser can load it. Prints "listening <port>" once ready and serves until its
// standard input closes.
//
//   kelvo-app-config-asset-server [--development]

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "kelvo/app_config/app_context.h"
#include "loopback_server.h"

int main(int argc, char** argv) {
  using namespace kelvo::app_config;
  using namespace kelvo::testing;
  const bool development = argc > 1 && std::strcmp(argv[1], "--development") == 0;
  static const auto context = build_context(
      ContextOptions{development ? BuildMode::Development : BuildMode::Release, {}, {}});
  if (!context) {
    std::cerr << context.error() << '\n';
    return 1;
  }
  LoopbackServer server;
  server.respond([](const ServedRequest& request, const Send&) {
    const auto page = context->serve(request.target);
    std::string headers = "Content-Type: " + page.content_type + "\r\nCache-Control: no-store\r\n";
    if (page.content_security_policy)
      headers += "Content-Security-Policy: " + *page.content_security_policy + "\r\n";
    return Reply{http_response(200, request.method == "HEAD" ? "" : page.body, headers)};
  });
  std::cout << "listening " << server.port() << std::endl;

  // The browser check owns this process through its standard input.
  for (std::string line; std::getline(std::cin, line);) {
  }
  std::_Exit(0);
}
