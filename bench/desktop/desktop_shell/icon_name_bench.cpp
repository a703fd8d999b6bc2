// Icon extraction over 200 bundles (an icon file from png2icns named by an
// XML Info.plist) and 200 desktop entries (Icon= in a small theme, PNG and
// SVG), beside icns2png extracting the same 32 x 32 image as a child
// process; localized-name look-ups from a loctable, a UTF-16 strings file
// and a desktop entry. Single calls' p50 and p99 as counters (us).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvo/platform/bundle_name.h"
#include "kelvo/platform/icon_extraction.h"
#include "kelvo/platform/icon_theme.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The benchmarks share one lazily built fixture tree and one timing helper: each picks its fixture
// paths before timing starts, then hands a callable to the helper, which runs it once per
// iteration with an index that wraps at the fixture count and turns the elapsed times into
// percentile counters. The tree is made by the first benchmark that asks for it and reused by the
// later ones. A failed set-up command or look-up aborts the process, so a miss can't be recorded
// as a fast result.
constexpr int kCount = 200;

// PNG fixtures without an image library: 32 x 32 and 128 x 128 RGBA.
constexpr const char* kMakePngs = R"(
import struct, sys, zlib
def png(path, side):
    rows = b''.join(b'\0' + b''.join(bytes((x * 7 % 256, y * 11 % 256, 90, 255 if (x + y) % 5 else 128))
                                     for x in range(side)) for y in range(side))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
png(sys.argv[1] + '/i32.png', 32)
png(sys.argv[1] + '/i128.png', 128)
)";

void run(const std::string& command) {
  // The redirection covers the whole command, so tool output doesn't mix with the benchmark
  // report; a non-zero status, such as from a tool that isn't installed, ends the run.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) std::abort();
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The
  // script written this way is complete before python3 is started on it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the byte order mark FF FE, then each code unit low byte first: 'R' (0x0052) becomes 52
// 00. Units are copied one by one, so a surrogate pair would stay two units in the same order.
std::string utf16le(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (const char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// Everything under one temp folder, made once per run.
struct Fixtures {
  Fixtures() {
    std::string pattern = "/tmp/kelvo-icon-bench-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so `pattern` must be writable and holds
    // the real folder name only after this call.
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    write(root / "make_pngs.py", kMakePngs);
    run("python3 " + (root / "make_pngs.py").string() + " " + root.string());
    // Runs after the script, because it packs the two PNG files the script has just made into the
    // one icon file that every bundle gets a copy of.
    run("png2icns " + (root / "Icon.icns").string() + " " + (root / "i32.png").string() + " " +
        (root / "i128.png").string());
    const fs::path hicolor = root / "icons" / "hicolor";
    // The folders listed here must match those the icons are written to further down: the PNGs go
    // to 128x128/apps and the SVGs to scalable/apps.
    write(hicolor / "index.theme",
          "[Icon Theme]\nName=Hicolor\nDirectories=128x128/apps,scalable/apps\n\n"
          "[128x128/apps]\nSize=128\nType=Fixed\n\n"
          "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    for (int i = 0; i < kCount; ++i) {
      const auto n = std::to_string(i);
      const fs::path bundle = root / "bundles" / ("App" + n + ".app");
      write(bundle / "Contents" / "Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleName</key><string>App " +
                n + "</string><key>CFBundleIconFile</key><string>Icon</string></dict></plist>");
      // copy_file doesn't create missing parent folders, unlike write() above, so Resources has to
      // exist first.
      fs::create_directories(bundle / "Contents" / "Resources");
      fs::copy_file(root / "Icon.icns", bundle / "Contents" / "Resources" / "Icon.icns");
      bundles.push_back(bundle.string());
      // Half the entries name a PNG icon, half an SVG one.
      const bool vector = i % 2 == 1;
      if (vector) {
        write(hicolor / "scalable" / "apps" / ("bench-" + n + ".svg"),
              "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
              "<circle cx='8' cy='8' r='7' fill='#3366cc'/></svg>");
      } else {
        fs::create_directories(hicolor / "128x128" / "apps");
        fs::copy_file(root / "i128.png", hicolor / "128x128" / "apps" / ("bench-" + n + ".png"));
      }
      const fs::path entry = root / "applications" / ("bench-" + n + ".desktop");
      // The icon is given by bare name, without folder or extension, so bench-6 has to be found
      // through the theme as a PNG and bench-7 as an SVG.
      write(entry, "[Desktop Entry]\nType=Application\nName=Bench " + n + "\nName[de]=Probe " + n +
                       "\nIcon=bench-" + n + "\nExec=true\n");
      entries.push_back(entry.string());
      (vector ? svg_entries : png_entries).push_back(entry.string());
    }
    // Name look-ups: one bundle with a table, one with strings files only.
    const fs::path table = root / "Table.app" / "Contents" / "Resources";
    write(table / "InfoPlist.loctable",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
          "<key>de</key><dict><key>CFBundleDisplayName</key><string>Rechner</string></dict>"
          "<key>fr</key><dict><key>CFBundleDisplayName</key><string>Calculette</string></dict>"
          "</dict></plist>");
    // This bundle has no loctable, and its only strings file is the UTF-16 one, so a name found
    // here comes from that file.
    const fs::path strings = root / "Strings.app" / "Contents" / "Resources";
    write(strings / "de.lproj" / "InfoPlist.strings",
          utf16le(u"/* localized */\n\"CFBundleDisplayName\" = \"Rechner\";\n"
                  u"\"CFBundleName\" = \"Rechner\";\n"));
  }
  // The one instance is a function-local static, so the tree stays until the process exits
  // normally, after the benchmarks have run.
  ~Fixtures() { fs::remove_all(root); }

  fs::path root;
  std::vector<std::string> bundles;
  std::vector<std::string> entries;
  std::vector<std::string> png_entries;  // the halves of `entries`
  std::vector<std::string> svg_entries;
};

// Built on the first call only. Callers reach it before their timed loop, which keeps the set-up
// out of the samples.
Fixtures& fixtures() {
  static Fixtures made;
  return made;
}

// Sorts the caller's samples in place and picks by index, without interpolation: 400 samples give
// indexes 200 and 396, 200 samples give 100 and 198. With no samples the counters are left out.
void report_percentiles_us(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

// Calls `work` with 0 to 199 and then from 0 again, so lists of kCount entries can be indexed
// directly. The elapsed time is taken before push_back runs, so growth of the vector isn't part of
// a sample.
template <class Work>
void timed(benchmark::State& state, Work&& work) {
  std::vector<double> samples;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Steady::now();
    work(i++ % kCount);
    samples.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
  }
  report_percentiles_us(state, samples);
}

void BM_ExtractIconFromBundle(benchmark::State& state) {
  auto& f = fixtures();
  // The theme is constructed once, outside the timed loop, so its construction isn't counted in a
  // sample.
  const kelvo::platform::IconTheme theme({{f.root / "icons"}, {}}, "");
  timed(state, [&](std::size_t i) {
    auto png = kelvo::platform::extract_icon(f.bundles[i], theme);
    if (!png) std::abort();
    benchmark::DoNotOptimize(png);
  });
}
// 400 fixed iterations visit each of the 200 bundles twice.
BENCHMARK(BM_ExtractIconFromBundle)->Iterations(2 * kCount)->UseRealTime();

void extract_from_entries(benchmark::State& state, const std::vector<std::string>& entries) {
  const kelvo::platform::IconTheme theme({{fixtures().root / "icons"}, {}}, "");
  timed(state, [&](std::size_t i) {
    // The modulo is needed for the PNG and SVG halves, which hold 100 entries each: index 150
    // wraps to 50. For the full list it changes nothing.
    auto png = kelvo::platform::extract_icon(entries[i % entries.size()], theme);
    if (!png) std::abort();
    benchmark::DoNotOptimize(png);
  });
}

void BM_ExtractIconFromDesktopEntry(benchmark::State& state) {
  extract_from_entries(state, fixtures().entries);
}
BENCHMARK(BM_ExtractIconFromDesktopEntry)->Iterations(2 * kCount)->UseRealTime();

void BM_ExtractIconFromDesktopEntryPng(benchmark::State& state) {
  extract_from_entries(state, fixtures().png_entries);
}
BENCHMARK(BM_ExtractIconFromDesktopEntryPng)->Iterations(kCount)->UseRealTime();

void BM_ExtractIconFromDesktopEntrySvg(benchmark::State& state) {
  extract_from_entries(state, fixtures().svg_entries);
}
BENCHMARK(BM_ExtractIconFromDesktopEntrySvg)->Iterations(kCount)->UseRealTime();

// The same 32 x 32 image by icns2png: a child process per icon file.
void BM_Icns2pngFromBundle(benchmark::State& state) {
  auto& f = fixtures();
  const fs::path out = f.root / "icns2png";
  fs::create_directories(out);
  timed(state, [&](std::size_t i) {
    // The sample covers the shell and the start of icns2png as well as the extraction, on the same
    // icon files the in-process benchmark reads.
    run("icns2png -x -s 32x32 -o " + out.string() + " " + f.bundles[i] +
        "/Contents/Resources/Icon.icns");
  });
}
// Real time matters here: the work happens in a child process, whose CPU time isn't counted as
// this process's own.
BENCHMARK(BM_Icns2pngFromBundle)->Iterations(kCount)->UseRealTime();

void BM_LocalizedNameFromLoctable(benchmark::State& state) {
  const auto bundle = fixtures().root / "Table.app";
  timed(state, [&](std::size_t) {
    // The table has entries for de and fr but none for de-DE, so a name is found only if the
    // region is dropped to reach the language.
    auto name = kelvo::platform::localized_bundle_name_in_locale(bundle, "de-DE");
    if (!name) std::abort();
    benchmark::DoNotOptimize(name);
  });
}
BENCHMARK(BM_LocalizedNameFromLoctable)->UseRealTime();

void BM_LocalizedNameFromUtf16Strings(benchmark::State& state) {
  const auto bundle = fixtures().root / "Strings.app";
  timed(state, [&](std::size_t) {
    auto name = kelvo::platform::localized_bundle_name_in_locale(bundle, "de-DE");
    if (!name) std::abort();
    benchmark::DoNotOptimize(name);
  });
}
BENCHMARK(BM_LocalizedNameFromUtf16Strings)->UseRealTime();

void BM_LocalizedNameFromDesktopEntry(benchmark::State& state) {
  auto& f = fixtures();
  timed(state, [&](std::size_t i) {
    // The locale is in POSIX form here, while the entry's key is Name[de]; each iteration reads a
    // different entry until the index wraps.
    auto name = kelvo::platform::localized_bundle_name_in_locale(f.entries[i], "de_DE.UTF-8");
    if (!name) std::abort();
    benchmark::DoNotOptimize(name);
  });
}
// No iteration count is set, so the library chooses it and may run the function several times; the
// fixtures are not rebuilt for that.
BENCHMARK(BM_LocalizedNameFromDesktopEntry)->UseRealTime();

}  // namespace
