/*
 * Puts the members of each object in byte order of their names, through all nested arrays and
 * objects, changing the value in place.
 */
#include "kelvo/base/json_sorted.h"

#include <algorithm>
#include <vector>

#include "kelvo/base/json.h"

namespace kelvo {

void sort_object_keys(kelvo::Json& value) {
  if (value.is_array()) {
    for (auto& element : value) sort_object_keys(element);
    return;
  }
  if (!value.is_object()) return;
  auto& members = value.get_ref<kelvo::Json::object_t&>();
  // Children go first, since an object already in order returns early below.
  for (auto& member : members) sort_object_keys(member.second);
  const auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(members.begin(), members.end(), by_name)) return;
  // Names are const in place, so the members move into a new object in order.
  std::vector<kelvo::Json::object_t::value_type*> order;
  order.reserve(members.size());
  // These pointers stay valid because members is not replaced until the new object is complete.
  for (auto& member : members) order.push_back(&member);
  std::sort(order.begin(), order.end(),
            [&](const auto* a, const auto* b) { return by_name(*a, *b); });
  kelvo::Json::object_t sorted;
  sorted.reserve(members.size());
  for (auto* member : order) sorted.emplace(member->first, std::move(member->second));
  members = std::move(sorted);
}

}  // namespace kelvo
