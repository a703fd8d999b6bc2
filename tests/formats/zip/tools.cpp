/*
 * Starts shell commands and Python scripts in a fixture directory and turns a directory tree into
 * a map that tests compare with ==. A script is first saved to disk and then started through
 * run_in, so scripts and plain commands report their exit status the same way. Entries of the tree
 * are keyed by relative path, so trees under two different roots can be equal.
 */
#include "tools.h"

#include <sys/wait.h>

#include <cstdlib>
#include <random>

namespace kelvo::zip::testing {

int run_in(const std::filesystem::path& directory, const std::string& command) {
  const std::string line = "cd '" + directory.string() + "' && " + command;
  const int status = std::system(line.c_str());
  // std::system answers a wait status, not an exit code: on Linux exit 3 arrives as 768 and
  // WEXITSTATUS turns it back into 3. A shell ended by a signal, or one that could not be started,
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_python(const std::filesystem::path& directory, const std::string& script) {
  write_file(directory / "make_fixture.py", script);
  return run_in(directory, "python3 make_fixture.py");
}

Tree snapshot(const std::filesystem::path& root, bool links_as_files) {
  Tree tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    // Links are tested first because is_directory() follows them: a link to a directory would
    // otherwise be recorded as 'd' and lose its text.
    if (it->is_symlink()) {
      const std::string text = std::filesystem::read_symlink(it->path()).string();
      tree[relative] = {links_as_files ? 'f' : 'l', text};
    } else if (it->is_directory()) {
      tree[relative] = {'d', ""};
    } else {
      tree[relative] = {'f', read_file(it->path())};
    }
  }
  return tree;
}

void PrintTo(const Node& node, std::ostream* out) {
  *out << node.type << '(' << node.content.size() << " bytes)";
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, bytes);
}

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  // The standard fixes the mt19937 sequence, so a seed gives the same bytes on any platform.
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

}  // namespace kelvo::zip::testing
