#pragma once
// The crop model of the launcher's flicker-free resize. A window's frame may
// be taller than what it shows: a mask crops it to its top `visible_height`
// points. Growing sets the taller frame first and keeps the old crop, so
// nothing changes on screen until the crop is lifted in the commit that
// carries the page's new paint; shrinking crops first and brings the frame
// down afterwards. Comparisons are strict: a height equal to the frame's
// never resizes and never crops.

#include <optional>

namespace kelvo::platform {

struct CropSpec {
  double frame_height = 0;
  double visible_height = 0;  // always below frame_height
  bool operator==(const CropSpec&) const = default;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual double frame_height() const = 0;
  // Keeps the top edge where it is.
  virtual void set_frame_height(double height) = 0;
  // None removes the crop.
  virtual void set_crop(const std::optional<CropSpec>& crop) = 0;
};

class CroppedWindow {
 public:
  CroppedWindow(std::optional<double> crop, WindowBackend& backend)
      : crop_(crop), backend_(backend) {}

  // Grows ahead of a paint: a taller frame that keeps showing what it showed.
  void prepare(double height);
  // Frame and visible height become `height` at once, through the same calls as the
  // deferred path.
  void apply_now(double height);
  // Finishes a shrink: the frame comes down to the visible height, uncropped.
  void settle();
  // Shows the top `height` points without touching the frame.
  void show(double height);

  double visible_height() const;
  double frame_height() const { return backend_.frame_height(); }
  std::optional<double> crop() const { return crop_; }

 private:
  void resize_to(double frame, double visible);
  void crop_to(double frame, double visible);

  std::optional<double> crop_;
  WindowBackend& backend_;
};

}  // namespace kelvo::platform
