// Snippet expansion figures: the monitor's work per typed character with
// 10,000 keys over a million characters of text (p50/p99 of single calls),
// and, on a private Xvfb, the time from the trigger's last key to the first
// synthetic BackSpace with the launcher window's part in between (event,
// template resolution, CLIPBOARD write). The paste's own pauses (8 ms per
// BackSpace, 50 ms either side of the chord) are fixed and not included.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/app_state/app_state.h"
#include "kelvo/base/clock.h"
#include "kelvo/base/json.h"
#include "kelvo/platform/clipboard_x11.h"
#include "kelvo/platform/key_input_x11.h"
#include "kelvo/platform/key_monitor.h"
#include "kelvo/platform/key_synthesiser.h"
#include "kelvo/snippets/snippets.h"
#include "kelvo/templating/templating.h"
#include "private_xvfb.h"

namespace {

using namespace kelvo;
using Clock = std::chrono::steady_clock;

std::shared_ptr<app_state::AppState> new_state() {
  auto state = std::make_shared<app_state::AppState>(std::make_shared<ManualClock>());
  state->snippets_enabled = true;
  return state;
}

std::string random_word(std::mt19937& rng, int min_length, int max_length) {
  std::uniform_int_distribution<int> length(min_length, max_length), letter('a', 'z');
  std::string word;
  for (int i = length(rng); i > 0; --i) word += static_cast<char>(letter(rng));
  return word;
}

// 9,000 keywords (some with a leading ';' or '/', as people write them) and
// 1,000 shortcodes of ten extensions.
void load_keys(snippets::SnippetExpansion& expansion, std::mt19937& rng,
               std::vector<std::string>& keywords) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const char* prefixes[] = {"", ";", "/"};
  for (int i = 0; i < 9000; ++i) {
    keywords.push_back(prefixes[i % 3] + random_word(rng, 3, 10) + std::to_string(i % 10));
    pairs.emplace_back(keywords.back(), "expansion " + std::to_string(i));
  }
  (void)expansion.sync_snippets(pairs);
  for (int e = 0; e < 10; ++e) {
    std::map<std::string, std::string> map;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    for (int i = 0; i < 100; ++i) map[":" + random_word(rng, 2, 12) + ":"] = "shortcode";
#pragma GCC diagnostic pop
    (void)expansion.contribute_shortcodes("ext" + std::to_string(e), map);
  }
}

void BM_OnChar(benchmark::State& state) {
  std::mt19937 rng(7);
  std::size_t events = 0;
  snippets::SnippetExpansion expansion(
      new_state(), std::make_shared<platform::MemoryKeyMonitor>(),
      std::make_shared<platform::RecordingKeySynthesiser>(),
      [&](const std::string&, const kelvo::Json&) { ++events; }, [](std::chrono::milliseconds) {});
  std::vector<std::string> keywords;
  load_keys(expansion, rng, keywords);

  // Prose-like text: words, spaces and punctuation, a keyword now and then.
  std::string text;
  std::uniform_int_distribution<int> pick(0, 99);
  while (text.size() < 1'000'000) {
    const int p = pick(rng);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // g++ 12 false positive (GCC bug 105329)
    if (p < 2)
      text += keywords[rng() % keywords.size()];
    else if (p < 4)
      text += ":" + random_word(rng, 2, 8) + ":";
    else
      text += random_word(rng, 1, 9);
#pragma GCC diagnostic pop
    text += p % 7 == 0 ? ". " : " ";
  }

  std::vector<double> us;
  us.reserve(text.size());
  for (auto _ : state) {
    for (char c : text) {
      const auto start = Clock::now();
      expansion.on_char(static_cast<char32_t>(c));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["chars"] = static_cast<double>(us.size());
  state.counters["events"] = static_cast<double>(events);
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
}
BENCHMARK(BM_OnChar)->Iterations(1)->Unit(benchmark::kMillisecond);

// Stamps the first BackSpace and posts it for real.
class StampingSynthesiser final : public platform::KeySynthesiser {
 public:
  explicit StampingSynthesiser(std::shared_ptr<platform::KeySynthesiser> real)
      : real_(std::move(real)) {}
  bool available() override { return real_->available(); }
  void press_backspace() override {
    if (!first_) first_ = Clock::now();
    real_->press_backspace();
  }
  void post_paste_chord() override { real_->post_paste_chord(); }
  std::optional<Clock::time_point> first_;

 private:
  std::shared_ptr<platform::KeySynthesiser> real_;
};

void BM_LastKeyToFirstSyntheticKey(benchmark::State& state) {
  kelvo::testing::PrivateXvfb xvfb("320x240x24");
  if (xvfb.display().empty()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  platform::X11ClipboardOptions options;
  options.display = xvfb.display();
  auto clipboard = platform::make_x11_clipboard(options);
  auto synthesiser =
      std::make_shared<StampingSynthesiser>(platform::make_x11_key_synthesiser(xvfb.display()));
  snippets::SnippetExpansion* self = nullptr;
  // The launcher window's part, run where the event arrives.
  snippets::SnippetExpansion expansion(
      new_state(), std::make_shared<platform::MemoryKeyMonitor>(), synthesiser,
      [&](const std::string&, const kelvo::Json& payload) {
        templating::TemplateSources sources{
            [] { return templating::LocalDateTime{}; }, [] { return std::nullopt; },
            [] { return std::nullopt; }, [] { return std::string("uuid"); }};
        auto text =
            templating::resolve_template(payload["expansion"].get<std::string>(), {}, sources);
        platform::ClipboardContents contents;
        contents.text = text ? *text : std::string();
        (void)clipboard->write(contents);
        (void)self->expand_and_paste(payload["keywordLen"].get<std::uint32_t>());
      },
      [](std::chrono::milliseconds) {});
  self = &expansion;
  (void)expansion.sync_snippets({{"addr", "1 Main St, {query}"}});
  std::vector<double> ms;
  for (auto _ : state) {
    for (char c : std::string("add")) expansion.on_char(static_cast<char32_t>(c));
    synthesiser->first_.reset();
    const auto start = Clock::now();
    expansion.on_char(U'r');
    if (synthesiser->first_)
      ms.push_back(std::chrono::duration<double, std::milli>(*synthesiser->first_ - start).count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["pauses_ms_for_4_keys"] = 4 * 8 + 50 + 50;
}
BENCHMARK(BM_LastKeyToFirstSyntheticKey)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
