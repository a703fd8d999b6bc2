#include "corpus.h"

#include <random>

namespace kelvo::clipboard_bench {

namespace {

const std::vector<std::string> kWords = {
    "meeting", "invoice", "deploy",  "kubernetes", "café",   "naïve",   "über",    "straße",
    "résumé",  "report",  "budget",  "server",     "client", "release", "address", "password",
    "東京",    "会議",    "москва",  "привет",     "αλφα",   "λόγος",   "مرحبا",   "שלום",
    "quarter", "project", "meeting", "schedule",   "thanks", "review",  "draft",   "final",
    "alpha",   "beta",    "gamma",   "delta",      "omega",  "kappa",   "sigma",   "theta",
    "http",    "www",     "example", "com",        "github", "issue",   "merge",   "branch"};

std::string words(std::mt19937& rng, std::size_t count) {
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += (i % 13 == 0) ? ". " : " ";
    out += kWords[pick(rng)];
    if (i % 7 == 3) out += std::to_string(i * 37 % 1000);
  }
  return out;
}

}  // namespace

std::string ordinary_text(std::size_t bytes) {
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < bytes) out += words(rng, 50) + "\n";
  out.resize(bytes);
  return out;
}

std::vector<storage::clipboard::ClipboardItem> make_corpus(std::size_t count, double newest_ms) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<std::size_t> length(1, 40);
  std::vector<storage::clipboard::ClipboardItem> items;
  items.reserve(count);
  const char* apps[] = {R"({"name":"Firefox","bundleId":"firefox.desktop"})",
                        R"({"name":"Terminal","bundleId":"org.gnome.Terminal.desktop"})",
                        R"({"name":"Notes","bundleId":"org.notes.desktop","windowTitle":"Ideas"})"};
  for (std::size_t i = 0; i < count; ++i) {
    storage::clipboard::ClipboardItem item;
    item.id = "item-" + std::to_string(i);
    item.created_at = newest_ms - double(count - i) * 1000.0;
    item.source_app = apps[i % 3];
    const int k = kind(rng);
    if (k < 70) {
      item.type = "text";
      item.content = words(rng, k < 5 ? length(rng) * 60 : length(rng));
    } else if (k < 85) {
      item.type = "html";
      item.content = "<p><b>" + words(rng, length(rng)) + "</b> " + words(rng, 10) + "</p>";
    } else if (k < 95) {
      item.type = "rtf";
      item.content = "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 " + words(rng, length(rng)) +
                     "\\par " + words(rng, 5) + "}";
    } else {
      item.type = "image";
      item.content = "/nonexistent/clipboard_cache/" + item.id + ".png";
    }
    item.preview = item.content->substr(0, 120);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kelvo::clipboard_bench
