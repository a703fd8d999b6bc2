#include "kelvo/bootstrap/startup_report.h"

#include "kelvo/base/log.h"
#include "kelvo/host/async_runtime.h"

namespace kelvo::bootstrap {
namespace {

void run_and_record(StartupReport& report, const std::string& service, const StartWork& work) {
  kelvo::Expected<void, std::string> outcome;
  try {
    outcome = work();
  } catch (const std::exception& e) {
    outcome = kelvo::Unexpected(std::string(e.what()));
  }
  if (outcome) {
    report.ready(service);
    return;
  }
  kelvo::log_error("kelvo::bootstrap",
                   "[bootstrap] " + service + " failed to start: " + outcome.error());
  report.failed(service, std::move(outcome).error());
}

}  // namespace

std::string_view to_string(StartState state) {
  switch (state) {
    case StartState::Starting:
      return "starting";
    case StartState::Ready:
      return "ready";
    case StartState::Failed:
      return "failed";
  }
  return "failed";
}

void StartupReport::starting(const std::string& service) {
  std::lock_guard lock(mutex_);
  services_[service] = {StartState::Starting, {}};
}

void StartupReport::ready(const std::string& service) {
  std::lock_guard lock(mutex_);
  services_[service] = {StartState::Ready, {}};
}

void StartupReport::failed(const std::string& service, std::string error) {
  std::lock_guard lock(mutex_);
  services_[service] = {StartState::Failed, std::move(error)};
}

std::optional<StartStatus> StartupReport::status(std::string_view service) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(service);
  if (it == services_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, StartStatus, std::less<>> StartupReport::snapshot() const {
  std::lock_guard lock(mutex_);
  return services_;
}

void start_or_log(StartupReport& report, const std::string& service, const StartWork& work) {
  report.starting(service);
  run_and_record(report, service, work);
}

void start_in_background(host::AsyncRuntime& runtime, std::shared_ptr<StartupReport> report,
                         std::string service, StartWork work) {
  report->starting(service);
  runtime.post_blocking([report = std::move(report), service = std::move(service),
                         work = std::move(work)] { run_and_record(*report, service, work); });
}

}  // namespace kelvo::bootstrap
