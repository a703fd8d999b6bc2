// Passphrase enrolment, unlock and the recovery phrase's show as the front
// end calls them, through the router of the whole application against the
// fake account service: each is one wrap-key derivation plus what the
// service and the stores cost, the figure to hold beside BM_DeriveWrapKey.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_app.h"
#include "fake_account_service.h"
#include "kelvo/base/json.h"
#include "scratch_dir.h"

namespace {

constexpr const char* kPassphrase = "correct horse battery staple";

struct SignedInDevice {
  SignedInDevice()
      : service(scratch.path() / "service.sqlite"),
        app("kelvo-e2ee-enrol-bench", {}, {{"KELVO_API_BASE", service.url()}}) {
    const auto started = app.invoke("auth_initiate", {{"provider", "github"}});
    const std::string code = (*started)["sessionCode"].get<std::string>();
    service.control("POST", "/_control/login/" + code,
                    kelvo::Json{{"token", "bench-token"},
                                {"user", {{"id", 7}, {"name", "Ada"}, {"email", "a@b"}}}}
                        .dump());
    if ((*app.invoke("auth_poll", {{"sessionCode", code}}))["status"] != "complete") std::abort();
  }
  kelvo::bench::ScratchDir scratch{"e2ee-enrol-bench"};
  kelvo::testing::FakeAccountService service;
  kelvo::bench::BenchApp app;
};

SignedInDevice& device() {
  static SignedInDevice signed_in;
  return signed_in;
}

bool enrolled(SignedInDevice& d) {
  return (*d.app.invoke("sync_e2ee_status", kelvo::Json::object()))["enabled"].get<bool>();
}

// Each enrolment is undone untimed, so that the next one meets a fresh account.
void BM_EnrolThroughIpc(benchmark::State& state) {
  auto& d = device();
  if (enrolled(d)) d.app.invoke("sync_e2ee_disable", kelvo::Json::object());
  for (auto _ : state) {
    d.app.invoke("sync_e2ee_enrol", {{"passphrase", kPassphrase}});
    state.PauseTiming();
    d.app.invoke("sync_e2ee_disable", kelvo::Json::object());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnrolThroughIpc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_UnlockThroughIpc(benchmark::State& state) {
  auto& d = device();
  if (!enrolled(d)) d.app.invoke("sync_e2ee_enrol", {{"passphrase", kPassphrase}});
  for (auto _ : state) d.app.invoke("sync_e2ee_unlock", {{"passphrase", kPassphrase}});
}
BENCHMARK(BM_UnlockThroughIpc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ShowRecoveryPhraseThroughIpc(benchmark::State& state) {
  auto& d = device();
  if (!enrolled(d)) d.app.invoke("sync_e2ee_enrol", {{"passphrase", kPassphrase}});
  for (auto _ : state)
    d.app.invoke("sync_e2ee_show_recovery_phrase", {{"passphrase", kPassphrase}});
}
BENCHMARK(BM_ShowRecoveryPhraseThroughIpc)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
