#include "bench_app.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kelvo/app/application.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/host/app_paths_lookup.h"
#include "kelvo/host/ipc_socket_client.h"
#include "kelvo/host/ipc_socket_server.h"
#include "kelvo/host/main_loop.h"
#include "kelvo/locale/preferred_languages.h"
#include "kelvo/platform/app_presence.h"
#include "kelvo/platform/clipboard.h"
#include "kelvo/platform/key_store_fake.h"
#include "kelvo/platform/notification_backend.h"
#include "kelvo/platform/opener.h"
#include "kelvo/platform/workspace.h"

namespace kelvo::bench {

namespace {

// Where the application would reach outside services: a closed port, so a
// benchmark sends nothing past loopback.
constexpr const char* kUnreachableService = "http://127.0.0.1:1";

class EnglishOnly final : public locale::PreferredLanguages {
 public:
  std::vector<std::string> preferred_languages() const override { return {"en-US"}; }
};

}  // namespace

BenchApp::BenchApp(const std::string& name,
                   const std::function<void(app::Application&)>& before_run,
                   const std::map<std::string, std::string>& variables) {
  std::string pattern = "/tmp/" + name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  root_ = pattern;
  app::AppEnvironment env;
  env.paths = host::app_paths_under(root_);
  env.args = {name};
  env.clock = std::make_shared<SystemClock>();
  env.platform.notifications = std::make_shared<platform::FakeNotificationBackend>();
  env.platform.clipboard = std::make_shared<platform::FakeClipboard>();
  env.platform.app_presence = std::make_shared<platform::FakeAppPresence>();
  env.platform.opener = std::make_shared<platform::FakeOpener>();
  env.platform.workspace = std::make_shared<platform::FakeWorkspace>();
  env.languages = std::make_shared<EnglishOnly>();
  env.key_store = std::make_shared<platform::FakeKeyStore>();
  env.variables = {{"KELVO_RATES_FIAT_URL", kUnreachableService},
                   {"KELVO_RATES_CRYPTO_URL", kUnreachableService},
                   // Never fetched (not https): the built-in runtime catalog answers.
                   {"KELVO_RUNTIMES_CATALOG_URL", kUnreachableService}};
  for (const auto& [key, value] : variables) env.variables[key] = value;
  // The update check a timer may start is refused before any request (not https).
  env.context_options.updater_endpoint = kUnreachableService;
  env.single_instance = false;
  env.install_log_sink = false;
  auto built = app::Application::build(std::move(env));
  if (!built) std::abort();
  app_ = std::move(std::get<std::unique_ptr<app::Application>>(*built));
  if (before_run) before_run(*app_);
  page_url_ = app_->context().frontend_url("index.html");
  loop_ = std::thread([this] { (void)app_->run(); });
  socket_path_ = app_->environment().paths.runtime_dir / host::kIpcSocketFileName;
  while (!host::IpcSocketClient::connect(socket_path_))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

BenchApp::~BenchApp() {
  app_->main_loop().post([this] { app_->exit(0); });
  loop_.join();
  app_.reset();
  std::filesystem::remove_all(root_);
}

std::shared_ptr<const kelvo::Json> BenchApp::invoke(const std::string& command,
                                                    const kelvo::Json& args) {
  return invoke(command, std::make_shared<const kelvo::Json>(args));
}

std::shared_ptr<const kelvo::Json> BenchApp::invoke(const std::string& command,
                                                    std::shared_ptr<const kelvo::Json> args) {
  const auto seen = done_.load(std::memory_order_acquire);
  app_->invoke({"main", page_url_, command, std::move(args)}, [this](host::IpcReply reply) {
    ok_.store(reply.ok, std::memory_order_relaxed);
    last_reply_ = std::move(reply.body);
    done_.fetch_add(1, std::memory_order_release);
    done_.notify_one();
  });
  done_.wait(seen, std::memory_order_acquire);
  if (!ok_.load(std::memory_order_relaxed)) {
    std::fprintf(stderr, "%s failed: %s\n", command.c_str(),
                 last_reply_ ? last_reply_->dump().c_str() : "no reply");
    std::abort();
  }
  return std::move(last_reply_);
}

void BenchApp::on_main_thread(const std::function<void()>& work) {
  const auto seen = done_.load(std::memory_order_acquire);
  app_->main_loop().post([this, &work] {
    work();
    done_.fetch_add(1, std::memory_order_release);
    done_.notify_one();
  });
  done_.wait(seen, std::memory_order_acquire);
}

}  // namespace kelvo::bench
