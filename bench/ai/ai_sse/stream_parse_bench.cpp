// The line buffer and the provider stream parser over 10 MB of each reply
// format, fed in the 16 KiB pieces a socket read typically brings. The
// peers read the same bodies: bench/ai/ai_sse/peer_throughput.mjs.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "kelvo/ai_sse/line_buffer.h"
#include "kelvo/ai_sse/provider_stream_parser.h"
#include "kelvo/ai_types/provider_config.h"

namespace kelvo::ai_sse {
namespace {

// Builds one reply body per format in memory, then times the path its bytes take: slices go into a
// LineBuffer, the lines it completes go to a ProviderStreamParser, and the events that come back
// are counted. The body is built before the timing loop, and each iteration reads all of it with a
// fresh buffer and parser. An error from either stage ends the benchmark.
constexpr std::size_t kBodyBytes = 10'000'000;
constexpr std::size_t kReadBytes = 16 << 10;

struct Format {
  const char* provider;
  const char* api_mode;  // nullptr: the kind's default
  // One whole event with its line ends. body_of repeats it, so an empty string here would keep its
  // loop from ending.
  const char* token_line;
  const char* last_line = "";  // after the last token line
};

const Format kFormats[] = {
    {"anthropic", nullptr,
     "event: content_block_delta\n"
     "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
     "\"text\":\"a few words of the answer \"}}\n\n"},
    {"openai", nullptr,
     "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
     "\"delta\":{\"content\":\"a few words of the answer \"},\"finish_reason\":null}]}\n\n"},
    {"openai", "responses",
     "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_1\",\"output_index\":0,"
     "\"content_index\":0,\"delta\":\"a few words of the answer \"}\n\n"},
    {"google", nullptr,
     "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a few words of the answer "
     "\"}],\"role\":\"model\"},\"index\":0}]}\r\n\r\n"},
    {"ollama", nullptr,
     "{\"model\":\"qwen3:8b\",\"message\":{\"role\":\"assistant\",\"content\":\"a few words of the "
     "answer \"},\"done\":false}\n",
     "{\"model\":\"qwen3:8b\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}"
     "\n"},
};

// The same bytes as bench/ai/ai_sse/peer_throughput.mjs gives its peers.
std::string body_of(const Format& format) {
  const std::string_view line = format.token_line;
  std::string body;
  // The loop passes kBodyBytes by less than one token line, so this covers the body without a
  // reallocation.
  body.reserve(kBodyBytes + line.size() + std::strlen(format.last_line));
  while (body.size() < kBodyBytes) body += line;
  body += format.last_line;
  return body;
}

void BM_LineBufferAndParser(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  state.SetLabel(std::string(format.provider) + (format.api_mode ? " responses" : ""));
  const std::string body = body_of(format);
  ai_types::ProviderConfig config;
  if (format.api_mode) config.open_ai_api_mode = format.api_mode;
  std::size_t tokens = 0;
  for (auto _ : state) {
    LineBuffer lines;
    ProviderStreamParser parser(format.provider, config);
    // Reset per pass, so the "events" counter is that of one body, not of all iterations.
    tokens = 0;
    // substr shortens the last piece: a body just over 10,000,000 bytes takes 611 reads, the last
    // of about 5,800 bytes. A piece can end inside a line, which is then completed by a later
    // feed.
    for (std::size_t at = 0; at < body.size(); at += kReadBytes) {
      auto completed = lines.feed(std::string_view(body).substr(at, kReadBytes));
      if (!completed) {
        state.SkipWithError(completed.error().message().c_str());
        return;
      }
      for (const std::string& line : *completed) {
        auto events = parser.push_line(line);
        if (!events) {
          state.SkipWithError(events.error().message().c_str());
          return;
        }
        tokens += events->size();
      }
    }
    benchmark::DoNotOptimize(tokens);
  }
  // Catches a parser that accepts the lines but yields nothing, whose speed would mean nothing.
  if (tokens == 0) state.SkipWithError("the body gave no events");
  state.counters["events"] = static_cast<double>(tokens);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// DenseRange includes both ends, so 0 to 4 covers the five entries of kFormats; a new entry needs
// a higher end.
BENCHMARK(BM_LineBufferAndParser)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::ai_sse
