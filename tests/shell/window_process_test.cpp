// The resident program's side of the window process, against a stand-in window program (a
// shell script on the inherited socket) on a real GLib main loop.
#include "shell/window_process.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log.h"
#include "temp_dir.h"

namespace vantore::shell {
namespace {

// Records every line it reads to $WINDOW_OUT/lines; asks one command, records the answer, then
// either hands over its drafts and ends as a released window does, or dies on the spot. Told
// to hang, it reads nothing at all.
constexpr const char* kStandIn = R"(#!/bin/sh
fd=$2
if [ -e "$WINDOW_OUT/hang" ]; then exec sleep 600; fi
read -r first <&"$fd"; printf '%s\n' "$first" >> "$WINDOW_OUT/lines"
printf '%s\n' '{"id":7,"cmd":"get_state","args":{}}' >&"$fd"
read -r answer <&"$fd"; printf '%s\n' "$answer" >> "$WINDOW_OUT/lines"
if [ -e "$WINDOW_OUT/die" ]; then kill -KILL $$; fi
printf '%s\n' '{"event":"window.released","payload":{"note":"half a sentence"}}' >&"$fd"
)";

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class WindowProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = root_ / "stand-in-window";
    std::ofstream(program_) << kStandIn;
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    setenv("WINDOW_OUT", root_.path().c_str(), 1);
    loop_ = g_main_loop_new(nullptr, FALSE);
    WindowProcessConfig config;
    config.program = program_;
    config.on_request = [this](lines::Request request) {
      requests_.push_back(request.cmd);
      process_->answer(lines::answer_line(request.id, true, {{"signedIn", false}}));
    };
    config.on_exit = [this] {
      ++exits_;
      g_main_loop_quit(loop_);
    };
    process_ = std::make_unique<WindowProcess>(std::move(config));
  }
  void TearDown() override {
    process_.reset();
    g_main_loop_unref(loop_);
  }

  // Shows the window and runs the main loop until the window process ended.
  void show_until_exit() {
    process_->show();
    ASSERT_TRUE(process_->running());
    run_until_exit();
  }
  void run_until_exit() {
    const int before = exits_;
    // A guard against a hang, not a measurement.
    const guint guard = g_timeout_add_seconds(
        30, [](gpointer loop) -> gboolean { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), G_SOURCE_REMOVE; },
        loop_);
    g_main_loop_run(loop_);
    g_source_remove(guard);
    ASSERT_EQ(exits_, before + 1) << "the window process did not end";
    EXPECT_FALSE(process_->running());
  }

  testing::TempDir root_;
  std::filesystem::path program_;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<WindowProcess> process_;
  std::vector<std::string> requests_;
  int exits_ = 0;
};

TEST_F(WindowProcessTest, AnswersRequestsAndHandsTheDraftsOfAReleasedWindowToTheNextOne) {
  process_->send_event("vantore://tick", "{}");  // no window process yet: dropped
  show_until_exit();
  show_until_exit();
  EXPECT_EQ(requests_, (std::vector<std::string>{"get_state", "get_state"}));
  EXPECT_EQ(read_lines(root_ / "lines"),
            (std::vector<std::string>{R"({"event":"window.show","payload":null})",
                                      R"({"id":7,"ok":true,"result":{"signedIn":false}})",
                                      R"({"event":"window.show","payload":{"note":"half a sentence"}})",
                                      R"({"id":7,"ok":true,"result":{"signedIn":false}})"}));
}

TEST_F(WindowProcessTest, AWindowProcessThatDiesIsStartedAgainOnTheNextShow) {
  std::ofstream(root_ / "die");
  show_until_exit();
  std::filesystem::remove(root_ / "die");
  show_until_exit();
  // Nothing was handed over by the killed one.
  EXPECT_EQ(read_lines(root_ / "lines").at(2), R"({"event":"window.show","payload":null})");
}

TEST_F(WindowProcessTest, AHungWindowProcessIsEndedInsteadOfHoldingUpTheEngine) {
  std::ofstream(root_ / "hang");
  log::Capture capture;
  // The engine's events, from a thread of their own as the tick loop sends them, until the
  // socket's buffer is full many times over.
  process_->show();
  ASSERT_TRUE(process_->running());
  auto sender = std::async(std::launch::async, [this] {
    const std::string payload = "\"" + std::string(64 * 1024, 'x') + "\"";
    for (int i = 0; i < 64; ++i) process_->send_event("vantore://tick", payload);
  });
  run_until_exit();
  ASSERT_EQ(sender.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "an event is still waiting";
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kShell, "took no message for 2000 ms and is ended"));
  std::filesystem::remove(root_ / "hang");
  show_until_exit();
  EXPECT_EQ(requests_, std::vector<std::string>{"get_state"}) << "the next show starts a working window";
}

}  // namespace
}  // namespace vantore::shell
