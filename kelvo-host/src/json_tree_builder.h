#pragma once
// Builds a kelvo::Json from the JSON library's reading events, the same tree
// its own reader builds, for the lines of the IPC socket.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo::host::ipc_socket {

class JsonTreeBuilder {
 public:
  using json = kelvo::Json;
  static constexpr std::size_t kSizeUnknown = static_cast<std::size_t>(-1);

  explicit JsonTreeBuilder(json& root) : root_(root) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
  // Moved: each string the fast reader gives is the handler's own. The
  // library's reader, which reuses its buffer, reads only the few texts the
  // fast one leaves to it.
  bool string(json::string_t& v) { return value(std::move(v)); }
  bool binary(json::binary_t& v) { return value(json::binary(std::move(v))); }
  // `size`: the members or elements to come, when the reader knows them (the
  // library's own reader does not): room is made for them at once.
  bool start_object(std::size_t size) {
    json* object = place(json::value_t::object);
    if (size != kSizeUnknown) object->get_ref<json::object_t&>().reserve(size);
    open_.push_back(object);
    return true;
  }
  bool start_array(std::size_t size) {
    json* array = place(json::value_t::array);
    if (size != kSizeUnknown) array->get_ref<json::array_t&>().reserve(size);
    open_.push_back(array);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    add_member(name);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 protected:
  struct Member {
    const std::string& key;
    bool inserted;
  };

  // The member `name` of the innermost open object, where the next value
  // goes. A repeated key leaves `name` unmoved; its new value replaces the
  // old, as the library does. Members move when their object grows, so a
  // reference to one holds until the next key of the same object; an object
  // does not grow while a value inside it is open.
  Member add_member(json::string_t& name) {
    auto& members = open_.back()->get_ref<json::object_t&>();
    if (members.size() == members.capacity()) grow(members);
    auto [member, inserted] = members.emplace(std::move(name), json());
    element_ = &member->second;
    return {member->first, inserted};
  }

  // Open arrays and objects, the document's first.
  std::size_t depth() const { return open_.size(); }

 private:
  // Twice the room, and room for eight members at first, which most objects
  // of a line fit in.
  static void grow(json::object_t& members) {
    members.reserve(std::max<std::size_t>(8, 2 * members.capacity()));
  }

  template <class V>
  bool value(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  // Where a value goes: the root, the end of the open array, or the member
  // named by the last key. Only the innermost open value grows, so the
  // pointers to the open ones stay valid.
  template <class V>
  json* place(V&& v) {
    if (open_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    if (auto* elements = open_.back()->get_ptr<json::array_t*>()) {
      elements->emplace_back(std::forward<V>(v));
      return &elements->back();
    }
    *element_ = json(std::forward<V>(v));
    return element_;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  json* element_ = nullptr;
};

}  // namespace kelvo::host::ipc_socket
