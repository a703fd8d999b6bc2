#include "http_kept_tls.h"

#include <boost/asio/execution_context.hpp>

namespace kelvo::platform {

namespace asio = boost::asio;

namespace {

// Lives as long as its loop; its shutdown comes before that of the reactor
// the parked streams use, since it was added after it.
class KeptTlsWatch : public asio::execution_context::service {
 public:
  using key_type = KeptTlsWatch;
  static asio::execution_context::id id;  // NOLINT(readability-identifier-naming): Asio's name

  explicit KeptTlsWatch(asio::execution_context& loop)
      : asio::execution_context::service(loop), gate_(std::make_shared<KeptTlsGate>()) {}

  std::shared_ptr<KeptTlsGate> gate() const { return gate_; }

 private:
  void shutdown() override {
    const std::scoped_lock lock(gate_->mutex);
    gate_->open = false;
    for (HttpKeptTls* parked : gate_->parked) parked->stream.reset();
    gate_->parked.clear();
  }

  std::shared_ptr<KeptTlsGate> gate_;
};

asio::execution_context::id KeptTlsWatch::id;

}  // namespace

std::shared_ptr<KeptTlsGate> kept_tls_gate_of(const asio::any_io_executor& executor) {
  auto& loop = asio::query(executor, asio::execution::context);
  return asio::use_service<KeptTlsWatch>(loop).gate();
}

HttpKeptTls::HttpKeptTls(const asio::any_io_executor& executor, const std::string& trust_anchor_pem)
    : context(asio::ssl::context::tls_client) {
  if (trust_anchor_pem.empty()) {
    context.set_default_verify_paths();
  } else {
    context.add_certificate_authority(
        asio::buffer(trust_anchor_pem.data(), trust_anchor_pem.size()));
  }
  context.set_verify_mode(asio::ssl::verify_peer);
  stream.emplace(executor, context);
  // After the stream: the loop's reactor exists now, so the watch shuts down before it.
  gate = kept_tls_gate_of(executor);
}

HttpKeptTls::~HttpKeptTls() {
  const std::scoped_lock lock(gate->mutex);
  gate->parked.erase(this);
  stream.reset();
}

bool HttpKeptTls::park() {
  const std::scoped_lock lock(gate->mutex);
  if (!gate->open || !stream) return false;
  gate->parked.insert(this);
  return true;
}

bool HttpKeptTls::claim() {
  const std::scoped_lock lock(gate->mutex);
  gate->parked.erase(this);
  return gate->open && stream.has_value();
}

bool HttpKeptTls::open() {
  const std::scoped_lock lock(gate->mutex);
  return gate->open && stream.has_value();
}

}  // namespace kelvo::platform
