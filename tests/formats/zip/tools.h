#pragma once
// The outside archivers and extractors the fixtures come from, and a
// comparable picture of an extracted tree.

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "temp_directory.h"

namespace kelvo::zip::testing {

using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// Runs `command` with /bin/sh in `directory`; answers the exit status.
int run_in(const std::filesystem::path& directory, const std::string& command);
// Runs a Python script with `directory` as its working directory.
int run_python(const std::filesystem::path& directory, const std::string& script);

struct Node {
  char type;            // 'd' directory, 'f' file, 'l' symbolic link
  std::string content;  // file bytes or link text
  bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;
// Readable failure output: the type and size, not the bytes.
void PrintTo(const Node& node, std::ostream* out);

// Every path under `root`, relative to it. With `links_as_files`, links show
// as files holding their text, which is how extraction writes them.
Tree snapshot(const std::filesystem::path& root, bool links_as_files = false);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);
// Deterministic noise that compresses poorly.
std::string noise(std::size_t size, unsigned seed);

}  // namespace kelvo::zip::testing
