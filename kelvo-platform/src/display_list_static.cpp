/*
 * Keeps a list of displays in memory together with the index of the one under the pointer. Queries
 * return copies made under the mutex that also guards moving the pointer.
 */
#include "kelvo/platform/display_list.h"

namespace kelvo::platform {

StaticDisplayList::StaticDisplayList(std::vector<DisplayInfo> displays,
                                     std::optional<std::size_t> pointer_on)
    : displays_(std::move(displays)), pointer_on_(pointer_on) {}

std::shared_ptr<StaticDisplayList> StaticDisplayList::single() {
  return std::make_shared<StaticDisplayList>(
      std::vector{DisplayInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true}}, 0);
}

std::shared_ptr<StaticDisplayList> StaticDisplayList::several() {
  // The second display ends where the primary begins (-2880 + 2880 = 0), the third starts at the
  // primary's top edge, y 900. Only the primary's work area is smaller than its frame, 875 of 900.
  return std::make_shared<StaticDisplayList>(
      std::vector{DisplayInfo{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 1.0, true},
                  DisplayInfo{{-2880, 0, 2880, 1800}, {-2880, 0, 2880, 1800}, 2.0, false},
                  DisplayInfo{{0, 900, 1440, 900}, {0, 900, 1440, 900}, 1.0, false}},
      0);
}

std::vector<DisplayInfo> StaticDisplayList::displays() const {
  std::lock_guard lock(mutex_);
  return displays_;
}

std::optional<DisplayInfo> StaticDisplayList::under_pointer() const {
  std::lock_guard lock(mutex_);
  // move_pointer_to stores the index unchecked, so one past the end is treated here as no display.
  if (!pointer_on_ || *pointer_on_ >= displays_.size()) return std::nullopt;
  return displays_[*pointer_on_];
}

void StaticDisplayList::move_pointer_to(std::optional<std::size_t> display) {
  std::lock_guard lock(mutex_);
  pointer_on_ = display;
}

}  // namespace kelvo::platform
