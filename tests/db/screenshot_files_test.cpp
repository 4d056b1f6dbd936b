#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/local_queue.h"
#include "support/log.h"
#include "temp_dir.h"

namespace vantore::db {
namespace {

namespace fs = std::filesystem;
using vantore::testing::TempDir;

void write_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "RIFF";
}

TEST(DeleteScreenshotFiles, RemovesFilesAndFoldersLeftEmpty) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;   // files made under the temp dir before the call
    std::vector<std::string> deleted;    // paths passed, in order
    std::vector<std::string> remaining;  // what must still exist afterwards
    std::vector<std::string> gone;       // what must not
  };
  const std::vector<Case> cases = {
      {"last file of its folder", {"s/a/1.webp"}, {"s/a/1.webp"}, {"s"}, {"s/a/1.webp", "s/a"}},
      {"folder still holds another file", {"s/a/1.webp", "s/a/2.webp"}, {"s/a/1.webp"}, {"s/a/2.webp"}, {"s/a/1.webp"}},
      {"all files of a folder in one call",
       {"s/a/1.webp", "s/a/2.webp", "s/b/3.webp"},
       {"s/a/1.webp", "s/a/2.webp"},
       {"s/b/3.webp"},
       {"s/a"}},
      {"file already gone, folder empty", {"s/a/other.webp"}, {"s/a/1.webp", "s/a/other.webp"}, {"s"}, {"s/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    for (const auto& f : c.existing) write_file(temp / f);
    std::vector<std::string> paths;
    for (const auto& p : c.deleted) paths.push_back((temp / p).string());

    log::Capture capture;
    delete_screenshot_files(paths);
    EXPECT_TRUE(capture.lines().empty()) << capture.lines().front().message;
    for (const auto& p : c.remaining) EXPECT_TRUE(fs::exists(temp / p)) << p;
    for (const auto& p : c.gone) EXPECT_FALSE(fs::exists(temp / p)) << p;
  }
}

TEST(DeleteScreenshotFiles, MissingFileInMissingFolderIsSilent) {
  TempDir temp;
  log::Capture capture;
  delete_screenshot_files({(temp / "nowhere" / "1.webp").string()});
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(fs::exists(temp.path()));
}

TEST(DeleteScreenshotFiles, WarnsAboutAFileThatCannotBeRemovedAndGoesOn) {
  TempDir temp;
  // A non-empty directory where the file should be: removing it fails for a reason other
  // than "not found", whoever runs the test.
  const fs::path stuck = temp / "s" / "a" / "1.webp";
  write_file(stuck / "inner");
  write_file(temp / "s" / "b" / "2.webp");

  log::Capture capture;
  delete_screenshot_files({stuck.string(), (temp / "s" / "b" / "2.webp").string()});

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].target, log::kDb);
  const std::string prefix = "could not delete " + stuck.string() + ": ";
  EXPECT_TRUE(lines[0].message.starts_with(prefix)) << lines[0].message;
  EXPECT_GT(lines[0].message.size(), prefix.size()) << "the error's text is missing";
  EXPECT_TRUE(fs::exists(stuck / "inner"));
  EXPECT_FALSE(fs::exists(temp / "s" / "b"));  // the next path was still handled
}

}  // namespace
}  // namespace vantore::db
