/*
 * Serves canned responses over plain or TLS sockets from one background thread. The constructor
 * opens the listener and starts the thread only if that worked, so a server that is not listening
 * has nothing to stop. serve() takes connections in turn: an optional handshake, read_request,
 * then under the mutex it counts the request, keeps its text and copies the current answer, which
 * it writes after unlocking. active_fd_ tells the destructor which socket to shut down when the
 * thread is stuck on a client.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace kelvo::platform::testing {
namespace {

// Returns the SSL_CTX as shared_ptr<void>; the deleter given at creation stays SSL_CTX_free. The
// memory BIOs read straight from the identity's strings, which must stay alive until the PEM is
// parsed.
std::shared_ptr<void> make_tls_context(const TlsIdentity& identity) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(),
                                  static_cast<int>(identity.certificate_pem.size()));
  BIO* key_bio =
      BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  // Null pointers stop the chain before the SSL_CTX_use calls. The context takes its own
  // references, so the local certificate and key are freed whether or not this succeeded, and only
  // then does the failure throw.
  const bool ok = context && cert && key && SSL_CTX_use_certificate(context.get(), cert) == 1 &&
                  SSL_CTX_use_PrivateKey(context.get(), key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!ok) throw std::runtime_error("test server: TLS identity not usable");
  return context;
}

// One accepted connection; closing it also ends its TLS session.
struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  // A copy would free the same session and close the same descriptor twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // SSL_set_fd leaves the descriptor with its owner, so SSL_free does not close it and the close
    // below is still needed.
    if (tls) SSL_free(tls);
    ::close(fd);
  }
  int fd;
  SSL* tls = nullptr;

  long read(char* buffer, int size) {
    return tls ? SSL_read(tls, buffer, size) : ::read(fd, buffer, size);
  }
  void write(const std::string& data) {
    if (tls)
      (void)SSL_write(tls, data.data(), static_cast<int>(data.size()));
    else
      (void)::write(fd, data.data(), data.size());
  }
};

// Head up to the blank line, then as many body bytes as Content-Length says.
std::string read_request(Connection& connection) {
  std::string request;
  char buffer[4096];
  // npos means the total is not known yet, so reading goes on until the head is complete. With the
  // blank line at 50 and a Content-Length of 5 it becomes 50 + 4 + 5 = 59.
  std::size_t wanted = std::string::npos;
  while (request.size() < wanted) {
    const long n = connection.read(buffer, sizeof buffer);
    // End of stream or an error returns what has arrived so far, possibly an empty string, and
    // serve() still counts it as a request.
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
    const auto head_end = request.find("\r\n\r\n");
    if (wanted == std::string::npos && head_end != std::string::npos) {
      // The header is found only in this spelling; 16 is the length of "Content-Length: ". A match
      // inside the body, or none at all (npos), is not below head_end and counts as no body.
      const auto length = request.find("Content-Length: ");
      const std::size_t body =
          length < head_end ? std::strtoul(request.c_str() + length + 16, nullptr, 10) : 0;
      wanted = head_end + 4 + body;
    }
  }
  return request;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(int family, std::optional<TlsIdentity> tls)
    : tls_context_(tls ? make_tls_context(*tls) : nullptr) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  }
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, raw, length) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, raw, &length) != 0) {
    // listener_ stays -1, so listening() is false and the destructor has no thread to join.
    if (listener >= 0) ::close(listener);
    return;
  }
  listener_ = listener;
  port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                   : reinterpret_cast<sockaddr_in&>(address).sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The flag comes first so that the loop does not accept again. The shutdowns then wake the thread
// from accept or from reading a client, and the listener is closed only after the join, so its
// number cannot be reused while serve() may still pass it to accept4.
LoopbackHttpServer::~LoopbackHttpServer() {
  if (!listening()) return;
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  if (const int fd = active_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

// The setting stays until it is replaced: it applies to each request that serve() finishes reading
// after this call.
void LoopbackHttpServer::answer(std::optional<std::string> raw_response) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(raw_response);
}

std::string LoopbackHttpServer::last_request() const {
  std::lock_guard lock(mutex_);
  return last_request_;
}

int LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::serve() {
  // A client that gave up must not kill the test run with SIGPIPE; blocked
  // here, the signal stays with this thread and a write just fails.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Shared because a connection left without an answer moves into silent_ and stays open until
    // the server goes. Otherwise the last reference ends with this pass and closes the socket.
    auto connection = std::make_shared<Connection>(fd);
    active_fd_ = fd;
    if (tls_context_) {
      connection->tls = SSL_new(static_cast<SSL_CTX*>(tls_context_.get()));
      SSL_set_fd(connection->tls, fd);
      if (SSL_accept(connection->tls) != 1) {
        // Cleared while the socket is still open, as after the read below, so active_fd_ does not
        // go on naming a closed descriptor.
        active_fd_ = -1;
        continue;  // the client refused the certificate
      }
    }
    std::string request = read_request(*connection);
    active_fd_ = -1;
    std::optional<std::string> reply;
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      last_request_ = std::move(request);
      // Copied, so that the write happens without the lock and a slow client cannot block answer()
      // or requests().
      reply = answer_;
      if (!reply) silent_.push_back(connection);
    }
    if (reply) connection->write(*reply);
  }
}

// Each line in extra_headers must end in CRLF, because Content-Length follows directly.
std::string http_response(int status, const std::string& body, const std::string& extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace kelvo::platform::testing
