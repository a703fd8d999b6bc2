/*
 * Runs build_context on a freshly created pthread and turns each outcome, value or exception, into
 * the Expected the caller gets. The job sits on the caller's stack and is shared by pointer; the
 * join keeps it alive until the worker is done and orders its write of the result before the
 * caller's read, so no lock is needed.
 */
#include "context_thread.h"

#include <pthread.h>

#include <optional>

namespace kelvo::app {
namespace {

struct ContextJob {
  const app_config::ContextOptions* options;
  std::optional<kelvo::Expected<app_config::AppContext, std::string>> result;
};

void* build_context_thread(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  ::pthread_setname_np(::pthread_self(), "create-context");
  // An exception must not leave a pthread start routine, so both handlers turn it into error text.
  try {
    job->result.emplace(app_config::build_context(*job->options));
  } catch (const std::exception& e) {
    job->result.emplace(kelvo::Unexpected(std::string(e.what())));
  } catch (...) {
    job->result.emplace(kelvo::Unexpected(std::string("unknown failure")));
  }
  return nullptr;
}

FatalError context_failed(const std::string& why) {
  return {"the generated context failed during creation: " + why, 101};
}

}  // namespace

kelvo::Expected<app_config::AppContext, FatalError> build_context_on_own_thread(
    const app_config::ContextOptions& options) {
  ContextJob job{&options, std::nullopt};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
  pthread_t thread;
  int created = ::pthread_create(&thread, &attributes, build_context_thread, &job);
  ::pthread_attr_destroy(&attributes);
  if (created != 0)
    return kelvo::Unexpected(FatalError{"unable to create thread with 8MiB stack", 101});
  ::pthread_join(thread, nullptr);

  // The optional is tested before the Expected inside it, since an empty one must not be
  // dereferenced.
  if (!job.result) return kelvo::Unexpected(context_failed("no result"));
  if (!*job.result) return kelvo::Unexpected(context_failed(job.result->error()));
  return std::move(*job.result).value();
}

}  // namespace kelvo::app
