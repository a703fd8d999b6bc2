#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/platform/launcher_resize.h"

namespace kelvo::platform {
namespace {

class RecordingBackend final : public WindowBackend {
 public:
  explicit RecordingBackend(double height) : height_(height) {}
  double frame_height() const override { return height_; }
  void set_frame_height(double height) override {
    height_ = height;
    calls.push_back("frame " + std::to_string(static_cast<int>(height)));
  }
  void set_crop(const std::optional<CropSpec>& crop) override {
    calls.push_back(crop ? "crop " + std::to_string(static_cast<int>(crop->frame_height)) + "/" +
                               std::to_string(static_cast<int>(crop->visible_height))
                         : "uncrop");
  }
  std::vector<std::string> calls;

 private:
  double height_;
};

enum class Op { Prepare, ApplyNow, Settle, Show };

TEST(CroppedWindow, OperationsMoveFrameAndCropInTheirOrder) {
  struct Case {
    const char* name;
    double frame;
    std::optional<double> crop;
    Op op;
    double height;
    std::vector<std::string> calls;
    double end_frame;
    std::optional<double> end_crop;
  };
  const Case cases[] = {
      {"prepare grows and keeps what was shown",
       300,
       {},
       Op::Prepare,
       420,
       {"frame 420", "crop 420/300"},
       420,
       300},
      {"prepare of a smaller height does nothing", 420, {}, Op::Prepare, 300, {}, 420, {}},
      {"prepare of the same height does nothing", 420, {}, Op::Prepare, 420, {}, 420, {}},
      {"show of a grown frame lifts the crop", 420, 300, Op::Show, 420, {"uncrop"}, 420, {}},
      {"show of a shrink crops the frame", 420, {}, Op::Show, 300, {"crop 420/300"}, 420, 300},
      {"settle brings the frame down to the crop",
       420,
       300,
       Op::Settle,
       0,
       {"frame 300", "uncrop"},
       300,
       {}},
      {"settle without a crop does nothing", 420, {}, Op::Settle, 0, {}, 420, {}},
      {"apply now grows through the deferred calls",
       300,
       {},
       Op::ApplyNow,
       420,
       {"frame 420", "crop 420/300", "uncrop"},
       420,
       {}},
      {"apply now shrinks through the deferred calls",
       420,
       {},
       Op::ApplyNow,
       300,
       {"crop 420/300", "frame 300", "uncrop"},
       300,
       {}},
      {"apply now of a crop-hidden strip settles it",
       420,
       300,
       Op::ApplyNow,
       300,
       {"crop 420/300", "frame 300", "uncrop"},
       300,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend backend(c.frame);
    CroppedWindow window(c.crop, backend);
    switch (c.op) {
      case Op::Prepare:
        window.prepare(c.height);
        break;
      case Op::ApplyNow:
        window.apply_now(c.height);
        break;
      case Op::Settle:
        window.settle();
        break;
      case Op::Show:
        window.show(c.height);
        break;
    }
    EXPECT_EQ(backend.calls, c.calls);
    EXPECT_EQ(backend.frame_height(), c.end_frame);
    EXPECT_EQ(window.crop(), c.end_crop);
  }
}

}  // namespace
}  // namespace kelvo::platform
