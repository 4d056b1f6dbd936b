#include "capture/screen_grabber.h"

#include "capture/pixel_words.h"

namespace vantore {

std::expected<void, std::string> ScreenGrabber::copy_lent_screens(std::vector<RgbaImage>& images) {
  GrabbedScreens screens;
  screens.images = std::move(images);
  auto grabbed = grab_screens(screens);
  // A moved vector keeps its buffers, so frames copied into the images still point at them.
  images = std::move(screens.images);
  if (!grabbed) return grabbed;
  images.resize(screens.frames.size());
  for (std::size_t i = 0; i < screens.frames.size(); ++i)
    if (screens.frames[i].data != images[i].pixels.data()) rgba_from_rows(screens.frames[i], images[i]);
  return {};
}

}  // namespace vantore
