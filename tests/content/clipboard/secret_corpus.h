#pragma once
// The table of real-looking secrets and look-alikes in secret_corpus.json, shared by the
// detection test and the secretlint comparison: for each text, the kinds `redact` replaces and
// what secretlint's recommended rules report. Every token in it is made up.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo::clipboard {

struct SecretCorpusEntry {
  std::string text;
  std::vector<std::string> redact;      // our kinds, sorted
  std::vector<std::string> secretlint;  // "<rule>/<message id>", sorted
  std::optional<std::string> content;   // the redacted text, where the entry pins it
  std::string note;                     // why the two sides differ, where they do
};

inline std::filesystem::path clipboard_test_dir() {
  const char* source = std::getenv("KELVO_SOURCE_DIR");
  if (!source)
    throw std::runtime_error("KELVO_SOURCE_DIR is not set (run the tests through ctest)");
  return std::filesystem::path(source) / "tests/content/clipboard";
}

inline std::vector<SecretCorpusEntry> load_secret_corpus() {
  std::ifstream file(clipboard_test_dir() / "secret_corpus.json");
  std::vector<SecretCorpusEntry> entries;
  for (const auto& row : kelvo::Json::parse(file)) {
    SecretCorpusEntry entry{
        row.at("text"), row.at("redact"), row.at("secretlint"), {}, row.value("note", "")};
    if (row.contains("content")) entry.content = row["content"];
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kelvo::clipboard
