#include "shell/page_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vantore::shell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const char* text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

class PageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write(root / "index.html", "<!doctype html>");
    write(root / "assets" / "index-1a2b.js", "export {}");
    write(root / "assets" / "a b.css", "body{}");
    write(dir.path() / "secret.txt", "outside");
    fs::create_symlink(dir.path() / "secret.txt", root / "escape.txt");
  }

  testing::TempDir dir;
  fs::path root = dir.path() / "dist";
};

TEST_F(PageFiles, ResolvesFilesInsideTheFolderOnly) {
  struct Case {
    const char* path;
    const char* file;  // relative to the root; null when refused
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/index.html?x=1#top", "index.html"},
      {"/assets/index-1a2b.js", "assets/index-1a2b.js"},
      {"/assets/a%20b.css", "assets/a b.css"},
      {"/assets/./index-1a2b.js", "assets/index-1a2b.js"},
      {"/assets/", nullptr},
      {"/missing.js", nullptr},
      {"/../secret.txt", nullptr},
      {"/assets/../../secret.txt", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/escape.txt", nullptr},
      {"/assets/%zz", nullptr},
      {"/assets/%2", nullptr},
      {"/index.html%00.js", nullptr},
      {"/..%5csecret.txt", nullptr},
  };
  for (const auto& c : cases) {
    const auto file = resolve_page_file(root, c.path);
    if (c.file == nullptr) {
      EXPECT_FALSE(file) << c.path;
    } else {
      ASSERT_TRUE(file) << c.path;
      EXPECT_EQ(*file, fs::canonical(root / c.file)) << c.path;
    }
  }
}

TEST_F(PageFiles, ContentTypesAndThePageFolder) {
  EXPECT_EQ(page_content_type("index.html"), "text/html");
  EXPECT_EQ(page_content_type("a/b.JS"), "text/javascript");
  EXPECT_EQ(page_content_type("vantore.svg"), "image/svg+xml");
  EXPECT_EQ(page_content_type("data.bin"), "application/octet-stream");

  // Installed: the "ui" folder next to the executable wins over the build tree.
  const auto installed = dir.path() / "bin";
  EXPECT_EQ(find_page_root(installed, root), root);
  write(installed / "ui" / "index.html", "<!doctype html>");
  EXPECT_EQ(find_page_root(installed, root), installed / "ui");
  EXPECT_FALSE(find_page_root(dir.path() / "nowhere", dir.path() / "nothing"));

  // A system package: programs in <prefix>/lib/vantore, the page in <prefix>/share/vantore/ui.
  const auto programs = dir.path() / "usr" / "lib" / "vantore";
  fs::create_directories(programs);
  EXPECT_EQ(find_page_root(programs, root), root);
  write(dir.path() / "usr" / "share" / "vantore" / "ui" / "index.html", "<!doctype html>");
  EXPECT_EQ(find_page_root(programs, root), dir.path() / "usr" / "share" / "vantore" / "ui");
}

}  // namespace
}  // namespace vantore::shell
