// What the portal grabber does with the desktop portal's picture, without a desktop: decoding
// the PNG, and reading and deleting the file only when it is safe to.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/screen_grabber_portal.h"
#include "capture/test_pattern_grabber.h"
#include "temp_dir.h"

namespace vantore {
namespace {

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
  const RgbaImage picture = TestPatternGrabber::pattern(33, 17, 0);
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
