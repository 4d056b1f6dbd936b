#include "headless_driver.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace vantore::headless {
namespace {

using nlohmann::json;

std::vector<json> run_lines(const Options& options, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(run(options, in, out), 0);
  std::vector<json> lines;
  std::istringstream read(out.str());
  for (std::string line; std::getline(read, line);) lines.push_back(json::parse(line));
  return lines;
}

Options simulated(const testing::TempDir& dir, bool ticks = false) {
  Options options;
  options.data_dir = dir / "data";
  options.simulated = true;
  options.start_ms = 1767261600000;
  options.ticks = ticks;
  return options;
}

TEST(HeadlessOptions, ParsesTheContract) {
  auto ok = parse_options({"--data-dir", "/tmp/x", "--simulated", "--start-ms", "5", "--ticks"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->data_dir, "/tmp/x");
  EXPECT_TRUE(ok->simulated);
  EXPECT_EQ(ok->start_ms, 5);
  EXPECT_TRUE(ok->ticks);
  for (auto bad : std::vector<std::vector<std::string>>{
           {}, {"--simulated"}, {"--data-dir"}, {"--data-dir", "d", "--start-ms", "5"},
           {"--data-dir", "d", "--simulated", "--start-ms", "5x"}, {"--data-dir", "d", "--autostart"}})
    EXPECT_FALSE(parse_options(bad));
}

TEST(Headless, AnswersCommandsAndKeepsGoingAfterBadLines) {
  testing::TempDir dir;
  const auto lines = run_lines(simulated(dir),
                               "{\"id\":1,\"cmd\":\"get_state\",\"args\":{}}\n"
                               "not json\n"
                               "{\"id\":\"two\",\"cmd\":\"start_timer\",\"args\":{}}\n"
                               "{\"id\":3}\n"
                               "{\"id\":4,\"cmd\":\"sim.unknown\",\"args\":{}}\n"
                               "{\"id\":5,\"cmd\":\"sim.run\",\"args\":{\"task\":\"nonsense\"}}\n"
                               "{\"id\":6,\"cmd\":\"get_state\"}\n");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["id"], 1);
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["result"]["signedIn"], false);
  EXPECT_EQ(lines[0]["result"]["platform"], "linux");
  EXPECT_TRUE(lines[1]["id"].is_null());
  EXPECT_EQ(lines[1]["ok"], false);
  EXPECT_TRUE(lines[1]["error"].is_string());
  EXPECT_EQ(lines[2]["id"], "two");
  EXPECT_TRUE(lines[2]["error"].is_string()) << "argument errors are the shell's text";
  EXPECT_EQ(lines[3]["id"], 3);
  EXPECT_EQ(lines[3]["ok"], false);
  EXPECT_EQ(lines[4]["ok"], false);
  EXPECT_EQ(lines[5]["ok"], false);
  EXPECT_EQ(lines[6]["ok"], true);
}

TEST(Headless, SimulatedClockMovesOnlyWhenTold) {
  testing::TempDir dir;
  const auto lines = run_lines(simulated(dir, true),
                               "{\"id\":1,\"cmd\":\"sim.advance\",\"args\":{\"seconds\":3}}\n"
                               "{\"id\":2,\"cmd\":\"sim.suspend\",\"args\":{\"seconds\":7200}}\n"
                               "{\"id\":3,\"cmd\":\"sim.wall_jump\",\"args\":{\"seconds\":-60}}\n"
                               "{\"id\":4,\"cmd\":\"sim.advance\",\"args\":{\"seconds\":-1}}\n");
  // Three tick events come before the answer of the command that caused them.
  ASSERT_EQ(lines.size(), 7u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i]["event"], "vantore://tick");
  EXPECT_EQ(lines[3]["id"], 1);
  EXPECT_EQ(lines[4]["id"], 2);
  EXPECT_EQ(lines[5]["id"], 3);
  EXPECT_EQ(lines[6]["ok"], false);
}

TEST(Headless, SimulatedInputCountsWhileRecording) {
  testing::TempDir dir;
  const auto lines = run_lines(simulated(dir),
                               "{\"id\":1,\"cmd\":\"sim.input\",\"args\":{\"kind\":\"key\",\"count\":3}}\n"
                               "{\"id\":2,\"cmd\":\"sim.input\",\"args\":{\"kind\":\"scroll\"}}\n"
                               "{\"id\":3,\"cmd\":\"sim.input\",\"args\":{\"kind\":\"click\",\"count\":-2}}\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[1]["ok"], false);
  EXPECT_EQ(lines[2]["ok"], false);
}

TEST(Headless, SimulatedForegroundTakesTextOrNull) {
  testing::TempDir dir;
  const auto lines = run_lines(simulated(dir),
                               "{\"id\":1,\"cmd\":\"sim.foreground\",\"args\":{\"app\":\" Firefox \",\"title\":null,"
                               "\"address\":\"example.com\"}}\n"
                               "{\"id\":2,\"cmd\":\"sim.foreground\",\"args\":{\"app\":5}}\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[1]["ok"], false);
}

TEST(Headless, TickEventsOnlyWithTheFlag) {
  testing::TempDir dir;
  const auto lines = run_lines(simulated(dir), "{\"id\":1,\"cmd\":\"sim.advance\",\"args\":{\"seconds\":2}}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["id"], 1);
}

TEST(HeadlessProgram, PrintsOneCompleteSignedOutSnapshotLine) {
  testing::TempDir dir;
  const std::string command = std::string("printf '{\"id\":1,\"cmd\":\"get_state\",\"args\":{}}\\n' | ") +
                              VANTORE_HEADLESS_BIN + " --data-dir '" + (dir / "d").string() +
                              "' --simulated 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
  const auto line = json::parse(output);
  EXPECT_EQ(line["ok"], true);
  EXPECT_EQ(line["result"]["agentVersion"], "1.3.0");
  EXPECT_EQ(line["result"].size(), 28u);
}

}  // namespace
}  // namespace vantore::headless
