/*
 * Looks up each Ollama model's capabilities and turns them into reasoning efforts. A fixed group
 * of worker coroutines shares one Lookups object: each takes the next index from an atomic
 * counter, fetches that model's details and writes the efforts into its slot. The last worker to
 * finish wakes the waiting caller, which then moves the models out. Writing by slot keeps the
 * order however the replies arrive.
 */
#include "ollama_capabilities.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "kelvo/base/json.h"
#include "kelvo/base/json_parse.h"
#include "kelvo/host/await_callback.h"
#include "kelvo/host/coroutine_spawner.h"
#include "kelvo/platform/http_client_async.h"
#include "listing_request.h"
#include "reasoning_efforts.h"

namespace kelvo::ai {

namespace {

using Json = kelvo::Json;

constexpr std::chrono::seconds kLookupTimeout{10};

// What the lookup workers share: the models, the next one to look up and the
// completion the last worker to finish calls.
struct Lookups {
  std::string show_url;
  std::string trust_anchor_pem;
  std::vector<ai_types::ModelInfo> models;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::size_t running = 0;
  host::Completion<bool> done;

  // Called exactly once by each worker. The count and the completion change under the lock, so one
  // worker alone sees zero and takes the completion. It is called after the lock is released,
  // because it may resume the waiting coroutine.
  void finish_one() {
    host::Completion<bool> last;
    {
      std::lock_guard lock(mutex);
      if (--running == 0) last = std::move(done);
    }
    if (last) last(true);
  }
};

// The string elements of the reply's "capabilities"; none for any failure.
std::vector<std::string> parse_ollama_show_capabilities(std::string_view body) {
  const auto reply = kelvo::parse_json_or_discarded(body);
  std::vector<std::string> capabilities;
  if (!reply.is_object()) return capabilities;
  const auto listed = reply.find("capabilities");
  if (listed == reply.end() || !listed->is_array()) return capabilities;
  for (const auto& item : *listed)
    if (item.is_string()) capabilities.push_back(item.get<std::string>());
  return capabilities;
}

boost::asio::awaitable<std::vector<std::string>> fetch_ollama_capabilities(
    const Lookups& lookups, const std::string& model_id) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = lookups.show_url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = Json{{"model", model_id}}.dump();
  request.timeout = kLookupTimeout;
  request.trust_anchor_pem = lookups.trust_anchor_pem;
  auto sending = platform::http_send_async(std::move(request));
  const auto response = co_await std::move(sending);
  if (!response || response->status < 200 || response->status > 299)
    co_return std::vector<std::string>{};
  co_return parse_ollama_show_capabilities(response->body);
}

// Looks up models, one at a time, until none is left.
boost::asio::awaitable<void> lookup_worker(std::shared_ptr<Lookups> lookups) {
  try {
    // The atomic increment gives each index to one worker, so no two write the same model. With
    // 300 models, 256 workers start and the other 44 go to whichever are free first.
    for (auto index = lookups->next++; index < lookups->models.size(); index = lookups->next++) {
      // This reference lives across the wait below, so the vector must not grow or shrink while
      // workers run.
      auto& model = lookups->models[index];
      auto fetching = fetch_ollama_capabilities(*lookups, model.id);
      const auto capabilities = co_await std::move(fetching);
      model.reasoning_efforts = ollama_reasoning_efforts_from_capabilities(capabilities);
    }
  } catch (...) {
    // The models this worker had left keep no efforts; the others finish.
  }
  // Reached after an exception too; otherwise the count would never fall to zero and the caller
  // would wait forever.
  lookups->finish_one();
}

}  // namespace

boost::asio::awaitable<std::vector<ai_types::ModelInfo>> enrich_ollama_reasoning_efforts(
    host::CoroutineSpawner& coroutines, std::string base, std::string trust_anchor_pem,
    std::vector<ai_types::ModelInfo> models) {
  // With no models there would be no workers, and so nobody to call the completion.
  if (models.empty()) co_return models;
  auto lookups = std::make_shared<Lookups>();
  lookups->show_url = without_trailing_slashes(base) + "/api/show";
  lookups->trust_anchor_pem = std::move(trust_anchor_pem);
  lookups->models = std::move(models);
  // Set up front, so a model whose lookup never completes still ends with an empty list and not an
  // absent one.
  for (auto& model : lookups->models) model.reasoning_efforts = std::vector<std::string>{};
  const auto workers = std::min(lookups->models.size(), kMaxOllamaLookups);
  // Must be set before the first spawn, as a quick worker may finish while others are still being
  // started.
  lookups->running = workers;
  auto waiting = host::await_callback<bool>([lookups, workers, &coroutines](auto done) {
    // Stored before any worker exists, so the last one finds it in place.
    lookups->done = std::move(done);
    for (std::size_t i = 0; i < workers; ++i) coroutines.spawn(lookup_worker(lookups));
  });
  co_await std::move(waiting);
  // All workers have finished by now, so nothing else touches the vector.
  co_return std::move(lookups->models);
}

}  // namespace kelvo::ai
