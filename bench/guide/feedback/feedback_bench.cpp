// Publishing into a feedback channel whose queue is at its limit: 10,000
// mixed publishes from one extension, each timed on its own (p50 and p99 in
// microseconds), and the queue and repeat table sizes afterwards, which stay
// bounded however long the flood goes on.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "feedback_channel.h"

namespace {

using namespace kelvo::feedback;

FeedbackDraft draft(int n) {
  static constexpr FeedbackSeverity kMix[] = {FeedbackSeverity::Info, FeedbackSeverity::Success,
                                              FeedbackSeverity::Warning, FeedbackSeverity::Error,
                                              FeedbackSeverity::Progress};
  FeedbackDraft out;
  out.source = FeedbackSource::Extension;
  out.extension_id = "ext";
  out.kind = "kind-" + std::to_string(n % 97);
  out.severity = kMix[n % 5];
  out.context["message"] = "item " + std::to_string(n);
  if (out.severity == FeedbackSeverity::Progress) out.progress = FeedbackProgress{"work", 1, 2};
  return out;
}

void BM_PublishAtTheQueueLimit(benchmark::State& state) {
  FeedbackChannelState channel;
  std::int64_t now = 0;
  for (std::size_t i = 0; i <= kQueueLimit; ++i) {
    FeedbackDraft filler = draft(static_cast<int>(i));
    filler.severity = FeedbackSeverity::Warning;
    filler.kind = "filler-" + std::to_string(i);
    static_cast<void>(channel.publish(std::move(filler), now));
  }
  std::vector<double> micros;
  int n = 0;
  for (auto _ : state) {
    FeedbackDraft next = draft(n++);
    now += 3;  // a publish every 3 ms
    const auto start = std::chrono::steady_clock::now();
    auto id = channel.publish(std::move(next), now);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    benchmark::DoNotOptimize(id);
  }
  std::sort(micros.begin(), micros.end());
  const auto percentile = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  const auto sizes = *channel.sizes();
  state.counters["p50_us"] = percentile(0.50);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["queued_after"] = static_cast<double>(sizes.first);
  state.counters["repeat_keys_after"] = static_cast<double>(sizes.second);
}
BENCHMARK(BM_PublishAtTheQueueLimit)->Iterations(10000);

}  // namespace
