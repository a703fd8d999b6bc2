#include "needle_automaton.h"

#include <string.h>  // explicit_bzero: a wipe the compiler may not drop as a dead store

#include <limits>

namespace kelvo::network {

namespace {

template <class T>
void wipe_table(std::vector<T>& table) {
  if (!table.empty()) explicit_bzero(table.data(), table.size() * sizeof(T));
}

}  // namespace

NeedleAutomaton::NeedleAutomaton(const std::vector<std::string>& needles) {
  for (const auto& needle : needles)
    for (const unsigned char c : needle)
      if (class_of_[c] == 0) class_of_[c] = static_cast<std::uint16_t>(classes_++);

  // The trie first, kNoChild where a path stops.
  constexpr auto kNoChild = std::numeric_limits<std::uint32_t>::max();
  next_.assign(classes_, kNoChild);
  depth_ = {0};
  is_needle_ = {0};
  for (const auto& needle : needles) {
    if (needle.empty()) continue;
    std::uint32_t state = 0;
    for (const char c : needle) {
      const std::size_t slot =
          std::size_t{state} * classes_ + class_of_[static_cast<unsigned char>(c)];
      if (next_[slot] == kNoChild) {
        next_[slot] = static_cast<std::uint32_t>(depth_.size());
        depth_.push_back(depth_[state] + 1);
        is_needle_.push_back(0);
        next_.resize(next_.size() + classes_, kNoChild);
      }
      state = next_[slot];
    }
    is_needle_[state] = 1;
  }

  // Then, breadth first, every missing edge becomes the one its failure state
  // takes, so that the scan never follows a failure link.
  std::vector<std::uint32_t> failure(depth_.size(), 0);
  longest_output_.assign(depth_.size(), 0);
  std::vector<std::uint32_t> order = {0};
  order.reserve(depth_.size());
  for (std::size_t head = 0; head < order.size(); ++head) {
    const std::uint32_t state = order[head];
    longest_output_[state] = is_needle_[state] ? depth_[state] : longest_output_[failure[state]];
    for (std::size_t c = 0; c < classes_; ++c) {
      const std::size_t slot = std::size_t{state} * classes_ + c;
      const std::uint32_t fallback =
          state == 0 ? 0 : next_[std::size_t{failure[state]} * classes_ + c];
      if (next_[slot] == kNoChild) {
        next_[slot] = fallback;
      } else {
        failure[next_[slot]] = fallback;
        order.push_back(next_[slot]);
      }
    }
  }
  for (std::size_t c = 0; c < 256; ++c) leaves_root_[c] = next_[class_of_[c]] != 0;
  wipe_table(failure);
}

NeedleAutomaton::~NeedleAutomaton() {
  wipe_table(class_of_);
  wipe_table(next_);
  wipe_table(depth_);
  wipe_table(longest_output_);
  wipe_table(is_needle_);
  wipe_table(leaves_root_);
}

std::size_t NeedleAutomaton::skip_at_root(std::string_view text, std::size_t at) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::uint8_t* leaves = leaves_root_.data();
  // Eight lookups a round with one branch: on most bodies almost every byte stays at the root.
  while (at + 8 <= text.size() &&
         (leaves[bytes[at]] | leaves[bytes[at + 1]] | leaves[bytes[at + 2]] |
          leaves[bytes[at + 3]] | leaves[bytes[at + 4]] | leaves[bytes[at + 5]] |
          leaves[bytes[at + 6]] | leaves[bytes[at + 7]]) == 0)
    at += 8;
  while (at < text.size() && leaves[bytes[at]] == 0) ++at;
  return at;
}

bool NeedleAutomaton::occurs_in(std::string_view bytes) const {
  std::uint32_t state = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (state == 0) {
      at = skip_at_root(bytes, at);
      if (at == bytes.size()) break;
    }
    state = step(state, bytes[at]);
    if (longest_output_[state] != 0) return true;
  }
  return false;
}

std::size_t NeedleAutomaton::longest_at(std::string_view text, std::size_t at) const {
  // Along the trie only: a state shallower than the bytes read has left the paths from `at`.
  std::size_t longest = 0;
  std::uint32_t state = 0;
  for (std::size_t read = 1; at + read <= text.size(); ++read) {
    state = step(state, text[at + read - 1]);
    if (depth_[state] != read) break;
    if (is_needle_[state]) longest = read;
  }
  return longest;
}

NeedleAutomaton::Starts NeedleAutomaton::next_starts(std::string_view text,
                                                     std::size_t from) const {
  // At the first needle's end, an earlier needle can only begin within the
  // state's depth, the longest tail of the bytes read that is still a path.
  std::uint32_t state = 0;
  for (std::size_t at = from; at < text.size(); ++at) {
    if (state == 0) {
      at = skip_at_root(text, at);
      if (at == text.size()) break;
    }
    state = step(state, text[at]);
    if (const std::uint32_t length = longest_output_[state]; length != 0)
      return {at + 1 - depth_[state], at + 1 - length};
  }
  return {text.size(), text.size()};
}

}  // namespace kelvo::network
