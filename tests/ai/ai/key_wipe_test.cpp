// No copy of a turn's or a model listing's key is freed with the key still
// in it. The seam is the allocator: this executable replaces the global
// operator new and delete, and while a turn or listing runs every block
// handed back is searched for the key before it goes back to malloc. The
// fakes never keep what they read: a server that never reads, and one that
// answers (plain or over TLS) without keeping the request. OpenSSL's own
// buffers come from malloc, not operator new, and are not searched: the
// plain text of a request over TLS passes through them unseen here, as a
// stored key passes through SQLite's pages.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "chat_turn_harness.h"
#include "kelvo/ai/ai.h"
#include "kelvo/ai/chat_turn.h"
#include "kelvo/ai/model_listing.h"
#include "kelvo/host/async_runtime.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/platform/key_store.h"
#include "kelvo/storage/data_store.h"
#include "loopback_server.h"
#include "temp_directory.h"
#include "tls_identity.h"

namespace {

constexpr std::string_view kWipeMarker = "sk-wipe-MARKER-90210-ZETA-never-freed-whole";
std::atomic<bool> watching_frees{false};
std::atomic<std::size_t> unwiped_frees{0};

void search_freed(void* block, std::size_t size) noexcept {
  if (block == nullptr || !watching_frees.load(std::memory_order_relaxed)) return;
  if (::memmem(block, size, kWipeMarker.data(), kWipeMarker.size()) != nullptr)
    unwiped_frees.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// A block starts zeroed, so what is found in it when it is freed was
// written during its life: not left by an earlier owner of the memory that
// freed it through malloc's free (OpenSSL does).
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    std::memset(block, 0, ::malloc_usable_size(block));
    return block;
  }
  throw std::bad_alloc();
}
// The operator new above takes its blocks from malloc: free is their match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  if (block != nullptr) search_freed(block, ::malloc_usable_size(block));
  std::free(block);
}
void operator delete(void* block, std::size_t size) noexcept {
  search_freed(block, size);
  std::free(block);
}
#pragma GCC diagnostic pop

namespace kelvo::ai {
namespace {

using kelvo::testing::LoopbackServer;

ChatTurnInputs marked_turn(std::string_view key) {
  ChatTurnInputs inputs;
  inputs.provider_id = "openai";
  inputs.api_key = SecretString(key);
  ai_types::ChatMessage message;
  message.role = "user";
  message.content = "hello";
  inputs.messages = {message};
  inputs.params.model_id = "gpt-4o";
  return inputs;
}

constexpr std::string_view kEmptyEventStream =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 14\r\n"
    "Connection: close\r\n\r\ndata: [DONE]\n\n";

// One side of an accepted connection, plain or TLS (OpenSSL's server, whose
// buffers are malloc's, so they are not searched).
class ForgetfulConnection {
 public:
  ForgetfulConnection(int client, const kelvo::testing::TlsIdentity* tls) : client_(client) {
    if (tls == nullptr) return;
    context_ = ::SSL_CTX_new(::TLS_server_method());
    BIO* certificate = ::BIO_new_mem_buf(tls->certificate_pem.data(),
                                         static_cast<int>(tls->certificate_pem.size()));
    BIO* key = ::BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    X509* x509 = ::PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = ::PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    EXPECT_EQ(::SSL_CTX_use_certificate(context_, x509), 1);
    EXPECT_EQ(::SSL_CTX_use_PrivateKey(context_, pkey), 1);
    ::X509_free(x509);
    ::EVP_PKEY_free(pkey);
    ::BIO_free(certificate);
    ::BIO_free(key);
    ssl_ = ::SSL_new(context_);
    ::SSL_set_fd(ssl_, client_);
    if (::SSL_accept(ssl_) != 1) failed_ = true;
  }
  ~ForgetfulConnection() {
    if (ssl_ != nullptr) ::SSL_free(ssl_);
    if (context_ != nullptr) ::SSL_CTX_free(context_);
    ::close(client_);
  }
  ForgetfulConnection(const ForgetfulConnection&) = delete;
  ForgetfulConnection& operator=(const ForgetfulConnection&) = delete;

  ssize_t read(char* into, std::size_t size) {
    if (failed_) return -1;
    if (ssl_ == nullptr) return ::read(client_, into, size);
    return ::SSL_read(ssl_, into, static_cast<int>(size));
  }
  void write(std::string_view bytes) {
    const auto wrote =
        ssl_ != nullptr
            ? static_cast<ssize_t>(::SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())))
            : ::write(client_, bytes.data(), bytes.size());
    EXPECT_EQ(wrote, static_cast<ssize_t>(bytes.size()));
  }

 private:
  int client_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

// Serves one connection without keeping anything of what it reads: the
// request goes into a buffer it wipes (the recording loopback server keeps
// every request, key and all). Once the head is in it sends `answer`, or,
// without one, stays silent until the client goes.
class ForgetfulServer {
 public:
  explicit ForgetfulServer(std::optional<std::string> answer,
                           const kelvo::testing::TlsIdentity* tls = nullptr)
      : answer_(std::move(answer)), tls_(tls) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ForgetfulServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  ForgetfulServer(const ForgetfulServer&) = delete;
  ForgetfulServer& operator=(const ForgetfulServer&) = delete;

  std::string url(std::string_view path) const {
    return std::string(tls_ != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Until the request's head is in; false when none came within 10 s.
  bool wait_for_request() {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return request_in_; });
  }

 private:
  void serve() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    ForgetfulConnection connection(client, tls_);
    char request[4096];
    std::size_t head = 0;
    while (std::string_view(request, head).find("\r\n\r\n") == std::string_view::npos &&
           head < sizeof request) {
      const ssize_t got = connection.read(request + head, sizeof request - head);
      if (got <= 0) break;
      head += static_cast<std::size_t>(got);
    }
    ::explicit_bzero(request, sizeof request);
    {
      std::lock_guard lock(mutex_);
      request_in_ = true;
    }
    arrived_.notify_all();
    if (answer_) connection.write(*answer_);
    while (connection.read(request, sizeof request) > 0) ::explicit_bzero(request, sizeof request);
  }

  std::optional<std::string> answer_;
  const kelvo::testing::TlsIdentity* tls_;
  int listener_ = -1;
  unsigned port_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool request_in_ = false;
  std::thread thread_;
};

class KeyWipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Warm the runtime and TLS with another key, so what they keep for good
    // exists before the frees are watched.
    for (const bool tls : {false, true}) {
      LoopbackServer server({.tls = tls ? std::optional(identity_) : std::nullopt});
      server.answer({kelvo::testing::http_response(200, "")});
      ChatTransport transport;
      transport.services.openai_base_url = server.url("/v1");
      transport.trust_anchor_pem = identity_.certificate_pem;
      ASSERT_TRUE(turns_.start(transport, marked_turn("sk-warm-up-key-0000000000000")).wait());
    }
    unwiped_frees = 0;
    watching_frees = true;
  }
  void TearDown() override { watching_frees = false; }

  const kelvo::testing::TlsIdentity identity_ =
      kelvo::testing::make_self_signed_identity("IP:127.0.0.1");
  kelvo::testing::ChatTurnHarness turns_;
};

TEST_F(KeyWipeTest, ATurnOfEachKindFreesNoUnwipedKey) {
  struct Kind {
    const char* provider;
    const char* api_mode;  // nullptr: chat completions
  };
  for (const Kind kind :
       {Kind{"anthropic", nullptr}, Kind{"openai", nullptr}, Kind{"openai", "responses"},
        Kind{"google", nullptr}, Kind{"openrouter", nullptr}, Kind{"custom", nullptr}}) {
    SCOPED_TRACE(std::string(kind.provider) + (kind.api_mode ? " responses" : ""));
    unwiped_frees = 0;
    {
      ForgetfulServer server{std::string(kEmptyEventStream)};
      ChatTransport transport;
      transport.services.anthropic_base_url = server.url("/v1");
      transport.services.openai_base_url = server.url("/v1");
      transport.services.google_base_url = server.url("");
      transport.services.openrouter_base_url = server.url("");
      auto inputs = marked_turn(kWipeMarker);
      inputs.provider_id = kind.provider;
      if (kind.api_mode) inputs.config.open_ai_api_mode = kind.api_mode;
      if (std::string_view(kind.provider) == "custom") inputs.config.base_url = server.url("/v1");
      const auto turn = turns_.start(transport, std::move(inputs));
      EXPECT_TRUE(turn.wait());
      EXPECT_EQ(turns_.payloads(turn.number),
                kelvo::testing::ChatPayloads{ai_types::chat_event::Done{}});
    }
    EXPECT_EQ(unwiped_frees.load(), 0U);
  }
}

TEST_F(KeyWipeTest, ATurnCancelledWhileItWaitsFreesNoUnwipedKey) {
  {
    SCOPED_TRACE("in the TLS handshake");
    unwiped_frees = 0;
    {
      LoopbackServer server({.tls = identity_, .mute = true});
      ChatTransport transport;
      transport.services.openai_base_url = server.url("/v1");
      transport.trust_anchor_pem = identity_.certificate_pem;
      const auto turn = turns_.start(transport, marked_turn(kWipeMarker));
      server.wait_for_connections(1);
      turn.cancel();
      EXPECT_FALSE(turn.wait());
    }
    EXPECT_EQ(unwiped_frees.load(), 0U);
  }
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "waiting for the head over TLS, the request sent"
                     : "waiting for the head, the request sent");
    unwiped_frees = 0;
    {
      ForgetfulServer server(std::nullopt, tls ? &identity_ : nullptr);
      ChatTransport transport;
      transport.services.openai_base_url = server.url("/v1");
      transport.trust_anchor_pem = identity_.certificate_pem;
      const auto turn = turns_.start(transport, marked_turn(kWipeMarker));
      ASSERT_TRUE(server.wait_for_request());
      turn.cancel();
      EXPECT_FALSE(turn.wait());
    }
    EXPECT_EQ(unwiped_frees.load(), 0U);
  }
}

// The listing's own road for the key: into the request's headers, through
// the HTTP client, and the answer read.
TEST_F(KeyWipeTest, AModelListingOfEachKindFreesNoUnwipedKey) {
  const std::string body =
      R"({"data":[{"id":"gpt-4o"}],"models":[{"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]}]})";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (const char* kind : {"anthropic", "openai", "google", "openrouter", "custom"}) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (tls ? " over TLS" : ""));
      unwiped_frees = 0;
      {
        ForgetfulServer server(answer, tls ? &identity_ : nullptr);
        ListingEndpoints endpoints;
        endpoints.services.anthropic_base_url = server.url("/v1");
        endpoints.services.openai_base_url = server.url("/v1");
        endpoints.services.google_base_url = server.url("");
        endpoints.services.openrouter_base_url = server.url("");
        endpoints.trust_anchor_pem = identity_.certificate_pem;
        ai_types::ProviderConfig config;
        if (std::string_view(kind) == "custom") config.base_url = server.url("/v1");
        auto& runtime = turns_.runtime();
        ModelListing listing(endpoints, nullptr, runtime.blocking(), runtime.coroutines());
        std::promise<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>> answered;
        auto listed = answered.get_future();
        runtime.coroutines().spawn(
            [](ModelListing& listing, std::string kind, ai_types::ProviderConfig config,
               std::promise<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>> answered)
                -> boost::asio::awaitable<void> {
              auto listing_models = listing.list_models(std::move(kind), std::move(config),
                                                        SecretString(kWipeMarker));
              answered.set_value(co_await std::move(listing_models));
            }(listing, kind, config, std::move(answered)));
        const auto models = listed.get();
        ASSERT_TRUE(models) << models.error().message();
        EXPECT_EQ(models->size(), 1U);
      }
      EXPECT_EQ(unwiped_frees.load(), 0U);
    }
  }
}

// The key as the listing command finds it: saved to the credential store,
// read back through the field cipher by resolve_model_listing_key, then sent.
// SQLite's own memory comes from malloc and is not searched: what is checked
// here is every C++ buffer the key passes through on its way in and out.
TEST_F(KeyWipeTest, AListingKeyFromTheCredentialStoreFreesNoUnwipedKey) {
  const std::string body = R"({"data":[{"id":"gpt-4o"}]})";
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  kelvo::testing::TempDir dir;
  // Opening the database (its migrations, its pool) is not the key's road.
  watching_frees = false;
  auto opened = storage::DataStore::initialize(dir.path());
  ASSERT_TRUE(opened) << opened.error().message();
  auto data = std::make_shared<storage::DataStore>(std::move(*opened));
  std::array<std::uint8_t, platform::kDataKeySize> data_key{};
  data_key.fill(7);
  const auto credentials = std::make_shared<const AiCredentials>(
      data, std::make_shared<const platform::KeystoreState>(platform::DataKey(data_key), false),
      nullptr);
  watching_frees = true;
  {
    ASSERT_TRUE(
        credentials->save({CredentialTarget::Kind::Provider, "openai"}, SecretString(kWipeMarker)));
    ForgetfulServer server(answer, nullptr);
    ListingEndpoints endpoints;
    endpoints.services.openai_base_url = server.url("/v1");
    auto& runtime = turns_.runtime();
    ModelListing listing(endpoints, credentials, runtime.blocking(), runtime.coroutines());
    std::promise<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>> answered;
    auto listed = answered.get_future();
    runtime.coroutines().spawn(
        [](ModelListing& listing,
           std::promise<Expected<std::vector<ai_types::ModelInfo>, ai_types::AiError>> answered)
            -> boost::asio::awaitable<void> {
          auto resolving = listing.resolve_model_listing_key("openai", ai_types::ProviderConfig{});
          auto key = co_await std::move(resolving);
          if (!key) {
            answered.set_value(Unexpected(std::move(key).error()));
            co_return;
          }
          auto listing_models =
              listing.list_models("openai", ai_types::ProviderConfig{}, std::move(*key));
          answered.set_value(co_await std::move(listing_models));
        }(listing, std::move(answered)));
    const auto models = listed.get();
    ASSERT_TRUE(models) << models.error().message();
    EXPECT_EQ(models->size(), 1U);
  }
  EXPECT_EQ(unwiped_frees.load(), 0U);
}

}  // namespace
}  // namespace kelvo::ai
