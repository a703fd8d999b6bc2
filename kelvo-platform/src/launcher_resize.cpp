/*
 * Changes a window's visible height by combining its real frame height with a crop, which is set
 * only while the frame is taller than the visible part. A change runs in three steps: prepare()
 * enlarges the frame if needed, show() moves the crop, and settle() trims the frame to what is
 * visible.
 */
#include "kelvo/platform/launcher_resize.h"

namespace kelvo::platform {

double CroppedWindow::visible_height() const { return crop_ ? *crop_ : backend_.frame_height(); }

void CroppedWindow::crop_to(double frame, double visible) {
  if (frame > visible) {
    crop_ = visible;
    backend_.set_crop(CropSpec{frame, visible});
  } else {
    crop_.reset();
    backend_.set_crop(std::nullopt);
  }
}

void CroppedWindow::resize_to(double frame, double visible) {
  backend_.set_frame_height(frame);
  crop_to(frame, visible);
}

void CroppedWindow::show(double height) { crop_to(backend_.frame_height(), height); }

void CroppedWindow::prepare(double height) {
  // visible_height() is evaluated before the frame grows, so the added space starts out cropped
  // away. Going from an uncropped 300 to 500 gives frame 500, visible 300.
  if (height > backend_.frame_height()) resize_to(height, visible_height());
}

// From an uncropped 300 to 200, prepare() does nothing, show() crops to 200, and settle() sets the
// frame to 200 and clears the crop.
void CroppedWindow::apply_now(double height) {
  prepare(height);
  show(height);
  settle();
}

void CroppedWindow::settle() {
  const double visible = visible_height();
  if (backend_.frame_height() > visible) resize_to(visible, visible);
}

}  // namespace kelvo::platform
