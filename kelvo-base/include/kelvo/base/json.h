#pragma once
// The program's one JSON type. Objects keep their members in the order they
// were written, so replies, events and stored files come out with their keys
// in the order their format gives, and a file read and written back keeps
// its order.
//
// An object is a vector of members with a hash index once it holds more than
// kJsonIndexFrom members: without it, reading an object of n members costs
// n²/2 key comparisons, so a document with a few hundred thousand keys would
// stall its reader. The index is kept up to date by every change, so reading
// a const object from several threads at once is as safe as it is for a
// std::map.
//
// A member's key is not const (unlike the JSON library's own ordered map), so
// members move without throwing and the vector moves them when it grows:
// with const keys it copies every earlier member, each a whole tree, which
// makes a wide object quadratic to build and a deep first member overflow the
// stack. Only this type changes keys, and only by moving whole members.
//
// Two objects are equal when they hold the same members, in any order, as
// JSON objects are: order is a matter of how a value is written, which a
// test checks on the written text.

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/base/json_fwd.h"

namespace kelvo {

inline constexpr std::size_t kJsonIndexFrom = 16;

template <class Key, class T, class IgnoredLess, class Allocator>
struct JsonObjectMap
    : std::vector<std::pair<Key, T>, typename std::allocator_traits<
                                         Allocator>::template rebind_alloc<std::pair<Key, T>>> {
  using Container = std::vector<
      std::pair<Key, T>,
      typename std::allocator_traits<Allocator>::template rebind_alloc<std::pair<Key, T>>>;
  using key_type = Key;
  using mapped_type = T;
  using key_compare = std::equal_to<>;  // NOLINT(readability-identifier-naming): std::map's name
  using value_type = typename Container::value_type;
  using size_type = typename Container::size_type;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;

  JsonObjectMap() noexcept(noexcept(Container())) = default;
  explicit JsonObjectMap(const Allocator& alloc) : Container(alloc) {}
  template <class It>
  JsonObjectMap(It first, It last, const Allocator& alloc = Allocator()) : Container(alloc) {
    insert(first, last);
  }
  JsonObjectMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
      : JsonObjectMap(init.begin(), init.end(), alloc) {}
  JsonObjectMap(const JsonObjectMap& other) : Container(other) { reindex(); }
  JsonObjectMap(JsonObjectMap&& other) noexcept
      : Container(std::move(other)), index_(std::move(other.index_)) {}
  JsonObjectMap& operator=(const JsonObjectMap& other) {
    if (this != &other) {
      Container::operator=(other);
      reindex();
    }
    return *this;
  }
  JsonObjectMap& operator=(JsonObjectMap&& other) noexcept {
    Container::operator=(std::move(other));
    index_ = std::move(other.index_);
    return *this;
  }

  template <class K>
  iterator find(const K& key) {
    const auto at = position(key);
    return at == kAbsent ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
  }
  template <class K>
  const_iterator find(const K& key) const {
    const auto at = position(key);
    return at == kAbsent ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
  }
  template <class K>
  size_type count(const K& key) const {
    return position(key) == kAbsent ? 0 : 1;
  }
  template <class K>
  T& at(const K& key) {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }
  template <class K>
  const T& at(const K& key) const {
    auto it = find(key);
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }
  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](const K& key) const {
    return at(key);
  }

  template <class K>
  std::pair<iterator, bool> emplace(K&& key, T&& value) {
    if (auto it = find(key); it != this->end()) return {it, false};
    Container::emplace_back(std::forward<K>(key), std::move(value));
    note_appended();
    return {std::prev(this->end()), true};
  }
  std::pair<iterator, bool> insert(value_type&& member) {
    if (auto it = find(member.first); it != this->end()) return {it, false};
    Container::push_back(std::move(member));
    note_appended();
    return {std::prev(this->end()), true};
  }
  std::pair<iterator, bool> insert(const value_type& member) {
    if (auto it = find(member.first); it != this->end()) return {it, false};
    Container::push_back(member);
    note_appended();
    return {std::prev(this->end()), true};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(value_type(*first));
  }

  template <class K>
  requires(!std::is_convertible_v<K, const_iterator>) size_type erase(const K& key) {
    auto it = find(key);
    if (it == this->end()) return 0;
    erase(it);
    return 1;
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    auto next = Container::erase(first, last);
    reindex();
    return next;
  }
  void clear() noexcept {
    Container::clear();
    index_.reset();
  }

  friend bool operator==(const JsonObjectMap& a, const JsonObjectMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      auto it = b.find(key);
      if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
  }

 private:
  static constexpr size_type kAbsent = static_cast<size_type>(-1);
  using Index = std::unordered_multimap<std::size_t, size_type>;

  static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  template <class K>
  size_type position(const K& key) const {
    const std::string_view wanted(key);
    if (!index_) {
      for (size_type i = 0; i < this->size(); ++i)
        if (std::string_view(Container::operator[](i).first) == wanted) return i;
      return kAbsent;
    }
    auto [first, last] = index_->equal_range(hash_of(wanted));
    for (; first != last; ++first)
      if (std::string_view(Container::operator[](first->second).first) == wanted)
        return first->second;
    return kAbsent;
  }

  void note_appended() {
    if (index_) {
      index_->emplace(hash_of(this->back().first), this->size() - 1);
    } else if (this->size() > kJsonIndexFrom) {
      reindex();
    }
  }

  void reindex() {
    if (this->size() <= kJsonIndexFrom) {
      index_.reset();
      return;
    }
    auto index = std::make_unique<Index>();
    index->reserve(this->size());
    for (size_type i = 0; i < this->size(); ++i)
      index->emplace(hash_of(Container::operator[](i).first), i);
    index_ = std::move(index);
  }

  std::unique_ptr<Index> index_;
};

static_assert(std::is_nothrow_move_constructible_v<Json::object_t::value_type>,
              "an object's vector would copy its members when it grows");

}  // namespace kelvo
