/*
 * Runs a helper program as a child process with its standard input and output on pipes. The
 * constructor blocks until the child has printed its port, so port() is valid as soon as the
 * object exists. The write end of the input pipe stays open for the object's lifetime, and closing
 * it in the destructor tells the child to end. NodePeer only puts together a command line and
 * leaves the process handling to PeerProcess.
 */
#pragma once
// A peer of the network tests as a child: it prints "PORT <n>" once
// listening and ends when its standard input closes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kelvo::network {

class PeerProcess {
 public:
  // `words`: the program (looked up on PATH) and its arguments.
  explicit PeerProcess(std::vector<std::string> words) {
    // The parent writes to in[1] and the child reads in[0]; the child writes to out[1] and the
    // parent reads out[0].
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // If the child kept its copy of in[1], its own standard input would never reach end of file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    // The pointers lead into words, which has to stay unchanged until the spawn; the list must end
    // with a null pointer.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error(words[0] + " did not start");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    FILE* lines = ::fdopen(out[0], "r");
    // The parent has closed its copy of out[1], so a child that exits early gives end of file here
    // and an exception instead of an endless wait.
    if (std::fscanf(lines, "PORT %hu", &port_) != 1)
      throw std::runtime_error("the peer did not start");
    std::fclose(lines);
  }
  // The signal also ends a peer that does not react to the closed input, and waitpid collects it
  // so that no zombie is left.
  ~PeerProcess() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would close the same descriptor and signal the same process a second time.
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
};

// A Node.js script of tests/network/peers.
struct NodePeer : PeerProcess {
  explicit NodePeer(const std::string& script, std::vector<std::string> extra = {})
      : PeerProcess(words_of(script, std::move(extra))) {}

 private:
  // Static because it runs before the base class is constructed.
  static std::vector<std::string> words_of(const std::string& script,
                                           std::vector<std::string> extra) {
    const std::filesystem::path dir = KELVO_NETWORK_PEERS_DIR;
    // Checked first, so that missing packages give a message saying what to run and not just a
    // peer that fails to start.
    if (!std::filesystem::is_directory(dir / "node_modules"))
      throw std::runtime_error((dir / "node_modules").string() + " is missing (run scripts/setup)");
    std::vector<std::string> words = {"node", (dir / script).string()};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }
};

}  // namespace kelvo::network
