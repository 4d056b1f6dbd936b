// What the grabber does with the desktop portal's picture, without a desktop: cutting it per
// monitor, decoding the PNG, and reading and deleting the file only when it is safe to.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/desktop_split.h"
#include "capture/screen_grabber_portal.h"
#include "capture/test_pattern_grabber.h"
#include "temp_dir.h"

namespace vantore {
namespace {

// A picture whose every pixel tells where it is: red = x, green = y (both below 256).
RgbaImage coordinates(std::uint32_t width, std::uint32_t height) {
  RgbaImage image;
  image.reshape(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  return image;
}

// The part of `image` at (x, y) of the given size.
RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  out.reshape(width, height);
  for (std::uint32_t row = 0; row < height; ++row)
    std::copy_n(&image.pixels[((static_cast<std::size_t>(y) + row) * image.width + x) * 4], width * 4,
                &out.pixels[static_cast<std::size_t>(row) * width * 4]);
  return out;
}

TEST(SplitDesktop, CutsEachMonitorWhereTheLayoutPutsIt) {
  const RgbaImage desktop = coordinates(240, 100);
  struct Case {
    const char* name;
    std::vector<MonitorRect> rects;
    std::vector<std::array<std::uint32_t, 4>> cuts;  // x, y, width, height in the picture
  };
  const Case cases[] = {
      {"one monitor", {{0, 0, 240, 100}}, {{0, 0, 240, 100}}},
      {"side by side, the second lower and smaller",
       {{0, 0, 160, 100}, {160, 20, 80, 60}},
       {{0, 0, 160, 100}, {160, 20, 80, 60}}},
      {"pictured at twice the logical size", {{0, 0, 80, 50}, {80, 0, 40, 25}}, {{0, 0, 160, 100}, {160, 0, 80, 50}}},
      {"origin left of and above zero, order kept",
       {{0, 0, 120, 50}, {-120, -50, 120, 100}},
       {{120, 50, 120, 50}, {0, 0, 120, 100}}},
  };
  for (const Case& c : cases) {
    std::vector<RgbaImage> monitors(3);  // more images than monitors: the extra ones go
    ASSERT_TRUE(split_desktop(desktop, c.rects, monitors)) << c.name;
    ASSERT_EQ(monitors.size(), c.cuts.size()) << c.name;
    for (std::size_t i = 0; i < c.cuts.size(); ++i) {
      const auto [x, y, w, h] = c.cuts[i];
      EXPECT_EQ(monitors[i], crop(desktop, x, y, w, h)) << c.name << ", monitor " << i;
    }
  }
}

TEST(SplitDesktop, RefusesALayoutThePictureDoesNotShow) {
  const RgbaImage desktop = coordinates(240, 100);
  struct Case {
    const char* name;
    std::vector<MonitorRect> rects;
  };
  const Case cases[] = {
      {"no monitor", {}},
      {"a monitor of no size", {{0, 0, 240, 100}, {240, 0, 0, 100}}},
      {"another shape (a monitor added since the picture)", {{0, 0, 240, 100}, {240, 0, 100, 100}}},
      {"a scale that is not the same both ways", {{0, 0, 240, 50}}},
      {"monitors off whole pixels", {{0, 0, 17, 15}, {17, 0, 19, 15}}},
  };
  for (const Case& c : cases) {
    std::vector<RgbaImage> monitors{TestPatternGrabber::grey(2, 2)};
    EXPECT_FALSE(split_desktop(desktop, c.rects, monitors)) << c.name;
    EXPECT_EQ(monitors, std::vector<RgbaImage>{TestPatternGrabber::grey(2, 2)}) << c.name << ": left alone";
  }
}

std::vector<std::uint8_t> encode_png(const RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> bytes(size);
  EXPECT_TRUE(png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr));
  bytes.resize(size);
  return bytes;
}

TEST(DecodePng, GivesTheRgbaPixelsOrTheReason) {
  const RgbaImage picture = coordinates(33, 17);
  RgbaImage decoded = TestPatternGrabber::grey(500, 500);  // lends its buffer
  ASSERT_TRUE(decode_png(encode_png(picture), decoded));
  EXPECT_EQ(decoded, picture);

  auto garbage = decode_png({'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, decoded);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().starts_with("the portal's picture is not a PNG image: ")) << garbage.error();
  auto truncated = encode_png(picture);
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(decode_png(truncated, decoded).has_value());
}

void write_file(const std::filesystem::path& path, std::string_view text) { std::ofstream(path) << text; }

std::string file_uri(const std::filesystem::path& path) { return "file://" + path.string(); }

TEST(TakeScreenshotFile, ReadsAndDeletesOnlyARegularFileOfThisUser) {
  testing::TempDir dir;
  const auto shot = dir / "Screenshot from today.png";
  write_file(shot, "picture bytes");
  // The portal escapes the path as a URI does.
  auto taken = take_screenshot_file("file://" + dir.path().string() + "/Screenshot%20from%20today.png");
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_EQ(std::string(taken->begin(), taken->end()), "picture bytes");
  EXPECT_FALSE(std::filesystem::exists(shot)) << "the picture must not stay in the person's folder";

  write_file(shot, "kept");
  EXPECT_TRUE(take_screenshot_file("file://localhost" + shot.string()).has_value());
  EXPECT_FALSE(std::filesystem::exists(shot));

  // Addresses that are not a local file of this user are refused, and nothing is touched.
  const auto target = dir / "precious.txt";
  write_file(target, "precious");
  const auto link = dir / "link.png";
  std::filesystem::create_symlink(target, link);
  const std::string refused[] = {file_uri(link),
                                 "file://elsewhere.example" + target.string(),
                                 "https://example.org/shot.png",
                                 "relative/shot.png",
                                 file_uri(dir / "missing.png"),
                                 file_uri(dir.path())};
  for (const std::string& uri : refused) {
    EXPECT_FALSE(take_screenshot_file(uri).has_value()) << uri;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(target));

  if (geteuid() == 0) {
    // Root can read anything: a file of another user must still be refused untouched.
    write_file(shot, "someone else's");
    ASSERT_EQ(chown(shot.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(take_screenshot_file(file_uri(shot)).has_value());
    EXPECT_TRUE(std::filesystem::exists(shot));
  }
}

}  // namespace
}  // namespace vantore
