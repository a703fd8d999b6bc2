#pragma once
// A loopback HTTP front for the scheme registry, where no web view calls the handlers itself:
// curl and a browser reach a scheme as "http://<scheme>.localhost:<port>/<rest>" (both resolve
// any "*.localhost" name to the loopback address). The Host header picks the scheme; the handler
// sees "http://<scheme>.localhost/<rest>", the URL a web view hands it, without the port.
// Requests for any other host (an unknown scheme, a rebound domain name) answer 404.
//
// Listens on 127.0.0.1 on a port the system picks, serving on its own threads until destroyed.

#include <cstdint>
#include <memory>

#include "kelvo/base/expected.h"
#include "kelvo/host/host_error.h"

namespace kelvo::host {

class SchemeRegistry;

struct SchemeHttpAdapterOptions {
  unsigned threads = 2;
};

class SchemeHttpAdapter {
 public:
  static Expected<std::unique_ptr<SchemeHttpAdapter>, HostError> start(
      std::shared_ptr<const SchemeRegistry> registry, SchemeHttpAdapterOptions options = {});
  ~SchemeHttpAdapter();
  SchemeHttpAdapter(const SchemeHttpAdapter&) = delete;
  SchemeHttpAdapter& operator=(const SchemeHttpAdapter&) = delete;

  std::uint16_t port() const;

  struct Impl;

 private:
  explicit SchemeHttpAdapter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo::host
