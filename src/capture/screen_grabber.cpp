#include "capture/screen_grabber.h"

#include "capture/pixel_words.h"

namespace vantore {

std::expected<void, std::string> ScreenGrabber::copy_lent_screens(std::vector<RgbaImage>& images) {
  GrabbedScreens screens;
  screens.images = std::move(images);
  auto grabbed = grab_screens(screens);
  if (grabbed) {
    // Growing the vector moves the images, not their buffers: copied frames still are them.
    screens.images.resize(screens.frames.size());
    for (std::size_t i = 0; i < screens.frames.size(); ++i)
      if (screens.image_of(i) == nullptr) rgba_from_rows(screens.frames[i], screens.images[i]);
  }
  images = std::move(screens.images);
  return grabbed;
}

}  // namespace vantore
