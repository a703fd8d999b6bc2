// The secret-injected replies' redaction: a 10 MiB JSON body holding 8
// secret values (each in its 12 forms: 96 needles) made "[REDACTED]", and
// the byte scan of a 10 MiB binary body for the same needles, which finds
// none and so reads every byte. Beside each, grep -F -o -f on the same bytes
// with a needle list of the same kinds of forms (raw, percent-encoded with
// three sets in both letter cases, JSON-escaped, Base64 and Base64url with
// and without padding), run from the benchmark as a child on tmpfs.
//
// Each figure is wall time per operation; cpu_ms is the CPU time per
// operation (the child's for grep).

#include <utility>  // before Boost: Asio 1.74 uses std::exchange without including it

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kelvo/base/base64.h"
#include "redactor.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

constexpr std::size_t kBodySize = 10u << 20;

const std::vector<std::string>& secret_values() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> out;
    // Characters that make every form differ: escapes with hex letters, one
    // character each set keeps alone, a quote, and runs whose Base64 has "+" and "/".
    for (int i = 0; i < 8; ++i) {
      std::string value =
          "sk-" + std::to_string(1000 + i) + " live/Q9!z\"k????\?>>>>>" + std::to_string(i * 7919);
      while (value.size() % 3 == 0) value += 'a';
      out.push_back(std::move(value));
    }
    return out;
  }();
  return values;
}

std::string percent(std::string_view value, std::string_view kept, bool lower) {
  const char* hex = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || (c > 0x20 && c < 0x7f && kept.find(static_cast<char>(c)) != kept.npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> needle_forms(const std::string& value) {
  std::vector<std::string> out;
  for (const std::string_view kept : {"", "-._~", "-_.!~*'()"})
    for (const bool lower : {false, true}) out.push_back(percent(value, kept, lower));
  std::string escaped;
  for (const char c : value) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  out.push_back(value);
  out.push_back(escaped);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  std::string standard = kelvo::base64_encode(bytes), url = kelvo::base64url_encode(bytes);
  out.push_back(standard);
  out.push_back(standard.substr(0, standard.find('=')));
  out.push_back(url);
  out.push_back(url.substr(0, url.find('=')));
  return out;
}

// A JSON document of records; every 256 KiB one of the values' forms in a string.
const std::string& json_body() {
  static const std::string body = [] {
    std::string out = "[";
    std::size_t next_secret = 1u << 18;
    int which = 0;
    while (out.size() < kBodySize - 256) {
      out += R"({"id":)" + std::to_string(out.size()) +
             R"(,"name":"item name with some words",)"
             R"("tags":["alpha","beta","gamma"],"note":")";
      if (out.size() > next_secret) {
        const auto forms = needle_forms(secret_values()[which % 8]);
        out += forms[static_cast<std::size_t>(which) % forms.size()];
        ++which;
        next_secret += 1u << 18;
      }
      out += R"("},)";
    }
    out += "{}]";
    return out;
  }();
  return body;
}

const std::string& binary_body() {
  static const std::string body = [] {
    std::mt19937_64 random(11);
    std::string out(kBodySize, '\0');
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      const auto word = random();
      std::memcpy(out.data() + i, &word, 8);
    }
    return out;
  }();
  return body;
}

const kelvo::network::Redactor& redactor() {
  static const kelvo::network::Redactor built = [] {
    std::vector<std::string_view> views(secret_values().begin(), secret_values().end());
    return kelvo::network::Redactor(views);
  }();
  return built;
}

double cpu_ms_of_self() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void BM_RedactJsonBody10MiB(benchmark::State& state) {
  const auto& body = json_body();
  const double before = cpu_ms_of_self();
  std::size_t markers = 0;
  for (auto _ : state) {
    auto redacted = redactor().redact_str(body);
    markers = 0;
    for (auto at = redacted.find("[REDACTED]"); at != std::string::npos;
         at = redacted.find("[REDACTED]", at + 1))
      ++markers;
    benchmark::DoNotOptimize(redacted);
  }
  state.counters["cpu_ms"] = (cpu_ms_of_self() - before) / static_cast<double>(state.iterations());
  state.counters["needles"] = static_cast<double>(redactor().needle_count());
  state.counters["found"] = static_cast<double>(markers);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_ScanBinaryBody10MiB(benchmark::State& state) {
  const auto& body = binary_body();
  const double before = cpu_ms_of_self();
  for (auto _ : state) benchmark::DoNotOptimize(redactor().occurs_in(body));
  state.counters["cpu_ms"] = (cpu_ms_of_self() - before) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// grep on the same bytes, from tmpfs, its output discarded.
void grep_over(benchmark::State& state, const std::string& body, bool binary) {
  static kelvo::bench::ScratchDir scratch("redaction-bench");
  const auto needles = scratch.path() / "needles";
  const auto input = scratch.path() / (binary ? "binary" : "json");
  {
    std::ofstream list(needles);
    for (const auto& value : secret_values())
      for (const auto& form : needle_forms(value)) list << form << '\n';
    std::ofstream(input, std::ios::binary) << body;
  }
  double cpu = 0;
  for (auto _ : state) {
    std::vector<std::string> words = {"grep", "-F", "-o", "-f", needles.string(), input.string()};
    if (binary) words.insert(words.begin() + 1, "-a");
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cpu += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_GrepJsonBody10MiB(benchmark::State& state) { grep_over(state, json_body(), false); }
void BM_GrepBinaryBody10MiB(benchmark::State& state) { grep_over(state, binary_body(), true); }

}  // namespace

BENCHMARK(BM_RedactJsonBody10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepJsonBody10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanBinaryBody10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepBinaryBody10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
