/*
 * Keeps at most one pending request to replace this process with another program, a later request
 * overwriting an earlier one. Executing takes the request out first, and returns only if there was
 * none or execv failed.
 */
#include "kelvo/base/relaunch.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <optional>

namespace kelvo {

namespace {

struct RelaunchRequest {
  std::filesystem::path executable;
  std::vector<std::string> args;
};

std::mutex g_relaunch_mutex;
std::optional<RelaunchRequest> g_relaunch;

}  // namespace

void request_relaunch(std::filesystem::path executable, std::vector<std::string> args) {
  std::lock_guard lock(g_relaunch_mutex);
  g_relaunch = RelaunchRequest{std::move(executable), std::move(args)};
}

void exec_requested_relaunch() {
  std::optional<RelaunchRequest> request;
  {
    std::lock_guard lock(g_relaunch_mutex);
    request = std::move(g_relaunch);
    g_relaunch.reset();
  }
  if (!request) return;
  // These pointers refer into request->args, which must outlive execv. The executable is not
  // added, so args must already include argv[0].
  std::vector<char*> argv;
  for (auto& arg : request->args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A new image inherits the signal mask: the signals this one waited on must reach it.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
  ::execv(request->executable.c_str(), argv.data());
}

}  // namespace kelvo
