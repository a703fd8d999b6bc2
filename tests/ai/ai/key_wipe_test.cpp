// No copy of a turn's key is freed with the key still in it. The seam is the
// allocator: this executable replaces the global operator new and delete, and
// while a turn runs every block handed back is searched for the key before it
// goes back to malloc. The fakes never keep what they read: a server that
// never reads, and one that answers without keeping the request.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "chat_turn_harness.h"
#include "kelvo/ai/chat_turn.h"
#include "loopback_server.h"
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

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  if (block != nullptr) search_freed(block, ::malloc_usable_size(block));
  std::free(block);
}
void operator delete(void* block, std::size_t size) noexcept {
  search_freed(block, size);
  std::free(block);
}

namespace kelvo::ai {
namespace {

using kelvo::testing::LoopbackServer;

ChatTurnInputs marked_turn(std::string_view key) {
  ChatTurnInputs inputs;
  inputs.provider_id = "openai";
  inputs.api_key = SecretString(key);
  ChatMessage message;
  message.role = "user";
  message.content = "hello";
  inputs.messages = {message};
  inputs.params.model_id = "gpt-4o";
  return inputs;
}

// Serves one connection without keeping anything of what it reads: the
// request goes into a buffer it wipes (the recording loopback server keeps
// every request, key and all). Once the head is in it answers with an empty
// event stream, or, when it is not to answer, stays silent until the client goes.
class ForgetfulServer {
 public:
  explicit ForgetfulServer(bool answers) : answers_(answers) {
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
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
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
    char request[4096];
    std::size_t head = 0;
    while (std::string_view(request, head).find("\r\n\r\n") == std::string_view::npos &&
           head < sizeof request) {
      const ssize_t got = ::read(client, request + head, sizeof request - head);
      if (got <= 0) break;
      head += static_cast<std::size_t>(got);
    }
    ::explicit_bzero(request, sizeof request);
    {
      std::lock_guard lock(mutex_);
      request_in_ = true;
    }
    arrived_.notify_all();
    constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 14\r\n"
        "Connection: close\r\n\r\ndata: [DONE]\n\n";
    if (answers_)
      EXPECT_EQ(::write(client, kAnswer.data(), kAnswer.size()),
                static_cast<ssize_t>(kAnswer.size()));
    while (::read(client, request, sizeof request) > 0) ::explicit_bzero(request, sizeof request);
    ::close(client);
  }

  bool answers_;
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
      ForgetfulServer server(true);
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
      EXPECT_EQ(turns_.payloads(turn.number), kelvo::testing::ChatPayloads{chat_event::Done{}});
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
  {
    SCOPED_TRACE("waiting for the head, the request sent");
    unwiped_frees = 0;
    {
      ForgetfulServer server(false);
      ChatTransport transport;
      transport.services.openai_base_url = server.url("/v1");
      const auto turn = turns_.start(transport, marked_turn(kWipeMarker));
      ASSERT_TRUE(server.wait_for_request());
      turn.cancel();
      EXPECT_FALSE(turn.wait());
    }
    EXPECT_EQ(unwiped_frees.load(), 0U);
  }
}

}  // namespace
}  // namespace kelvo::ai
