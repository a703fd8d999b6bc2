#pragma once
// An Aho–Corasick automaton over a set of byte strings, compiled to a dense
// table over the bytes the needles use: a body is read once, one lookup a
// byte, however many needles there are. Its tables spell the needles out, so
// they are wiped when it goes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::network {

class NeedleAutomaton {
 public:
  // Empty needles are ignored.
  explicit NeedleAutomaton(const std::vector<std::string>& needles);
  NeedleAutomaton(NeedleAutomaton&&) noexcept = default;
  NeedleAutomaton& operator=(NeedleAutomaton&&) noexcept = default;
  ~NeedleAutomaton();

  // Whether any needle occurs at any byte offset.
  bool occurs_in(std::string_view bytes) const;

  // The length of the longest needle that `text` holds at `at`; 0 when none does.
  std::size_t longest_at(std::string_view text, std::size_t at) const;

  // Where the leftmost needle at or after `from` begins: none begins in
  // [from, first), and one begins at `last`. Both are text.size() when none does.
  struct Starts {
    std::size_t first;
    std::size_t last;
  };
  Starts next_starts(std::string_view text, std::size_t from) const;

 private:
  std::uint32_t step(std::uint32_t state, char byte) const {
    return next_[std::size_t{state} * classes_ + class_of_[static_cast<unsigned char>(byte)]];
  }
  // Skips the bytes that keep the root where it is; returns the first one that leaves it.
  std::size_t skip_at_root(std::string_view text, std::size_t at) const;

  // Bytes that occur in no needle share class 0.
  std::vector<std::uint16_t> class_of_ = std::vector<std::uint16_t>(256, 0);
  std::size_t classes_ = 1;
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> depth_;
  // The length of the longest needle ending at the state (0: none), and
  // whether the state's path is a needle itself.
  std::vector<std::uint32_t> longest_output_;
  std::vector<std::uint8_t> is_needle_;
  std::vector<std::uint8_t> leaves_root_ = std::vector<std::uint8_t>(256, 0);
};

}  // namespace kelvo::network
