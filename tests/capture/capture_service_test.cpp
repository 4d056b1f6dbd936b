#include "capture/capture_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/phash.h"
#include "capture/test_pattern_grabber.h"

namespace vantore {
namespace {

// Copies a pattern into the images it is handed, records which buffer it wrote into, counts
// the releases, and can hold a grab until told to go on.
class RecordingGrabber final : public ScreenGrabber {
 public:
  std::expected<void, std::string> grab_into(std::vector<RgbaImage>& images) override {
    {
      std::unique_lock lock(mutex_);
      ++grabs_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holding_; });
    }
    const RgbaImage picture = TestPatternGrabber::pattern(width_, 90, 0);
    images.resize(1);
    images[0].reshape(picture.width, picture.height);
    std::copy(picture.pixels.begin(), picture.pixels.end(), images[0].pixels.begin());
    std::lock_guard lock(mutex_);
    last_buffer_ = images[0].pixels.data();
    return {};
  }
  void release_kept() override { ++releases_; }

  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void go_on() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  void wait_for_grabs(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return grabs_ >= count; });
  }
  const void* last_buffer() {
    std::lock_guard lock(mutex_);
    return last_buffer_;
  }

  std::uint32_t width_ = 160;
  std::atomic<int> releases_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int grabs_ = 0;
  bool holding_ = false;
  const void* last_buffer_ = nullptr;
};

constexpr auto kNeverIdle = std::chrono::hours(1);

TEST(CaptureService, KeepsItsBuffersAndGivesTheSameResultsAsAFreshCapture) {
  RecordingGrabber grabber;
  CaptureService service(grabber, kNeverIdle);
  EXPECT_EQ(service.kept_bytes(), 0u);

  for (const bool blur : {false, true, false}) {
    const auto kept = service.capture_screens(blur);
    const void* buffer = grabber.last_buffer();
    const auto fresh = capture_screens(grabber, blur);
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(kept->shots[0].webp, fresh->shots[0].webp) << "blur " << blur;
    EXPECT_EQ(kept->shots[0].phash, fresh->shots[0].phash) << "blur " << blur;
    EXPECT_EQ(kept->thumbnail_data_url, fresh->thumbnail_data_url) << "blur " << blur;
    EXPECT_GT(service.kept_bytes(), 0u);

    // The next grab of the service copies into the frame it kept.
    ASSERT_TRUE(service.check_capture().has_value());
    EXPECT_EQ(grabber.last_buffer(), buffer);
  }

  // A monitor of another size still gives the fresh capture's bits.
  grabber.width_ = 200;
  const auto kept = service.capture_screens(true);
  const auto fresh = capture_screens(grabber, true);
  ASSERT_TRUE(kept.has_value() && fresh.has_value());
  EXPECT_EQ(kept->shots[0].webp, fresh->shots[0].webp);
  EXPECT_EQ(kept->shots[0].phash, perceptual_hash(privacy_blur(TestPatternGrabber::pattern(200, 90, 0))));
  EXPECT_EQ(grabber.releases_, 0);
}

TEST(CaptureService, ACheckBesideACaptureWorksOnBuffersOfItsOwn) {
  RecordingGrabber grabber;
  CaptureService service(grabber, kNeverIdle);
  grabber.hold();
  std::thread capture([&] { EXPECT_TRUE(service.capture_screens(false).has_value()); });
  grabber.wait_for_grabs(1);
  // The capture holds the kept buffers (and waits in its grab); the check must not wait for it.
  std::thread check([&] { EXPECT_EQ(service.check_capture(), 1u); });
  grabber.wait_for_grabs(2);
  grabber.go_on();
  check.join();
  capture.join();
  EXPECT_GT(service.kept_bytes(), 0u);
}

TEST(CaptureService, LetsGoOfEverythingAfterTheIdleDelay) {
  RecordingGrabber grabber;
  CaptureService service(grabber, std::chrono::milliseconds(1));
  ASSERT_TRUE(service.capture_screens(true).has_value());
  // Waits for the release, however long the machine takes to get to it.
  while (grabber.releases_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(service.kept_bytes(), 0u);
  EXPECT_EQ(grabber.releases_, 1);

  // Buffers come back with the next capture, and go again.
  ASSERT_TRUE(service.capture_screens(false).has_value());
  while (grabber.releases_ == 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(service.kept_bytes(), 0u);
}

// The agent ends its capture service right after a capture (when it quits): the thread that
// lets go of the buffers must end every time, however its wait and the stop meet.
TEST(CaptureService, EndsRightAfterACaptureEveryTime) {
  RecordingGrabber grabber;
  grabber.width_ = 16;
  for (int round = 0; round < 2000; ++round) {
    CaptureService service(grabber);
    ASSERT_EQ(service.check_capture(), 1u);
    // Once the buffers are let go, the thread goes back to waiting for the next capture.
    while (grabber.releases_ == round) std::this_thread::yield();
  }
}

}  // namespace
}  // namespace vantore
