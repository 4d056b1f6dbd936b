#include "headless_driver.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_platform.h"
#ifndef _WIN32
#include <sys/wait.h>

#include "driver_process.h"
#endif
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
  for (auto bad : std::vector<std::vector<std::string>>{{},
                                                        {"--simulated"},
                                                        {"--data-dir"},
                                                        {"--data-dir", "d", "--start-ms", "5"},
                                                        {"--data-dir", "d", "--simulated", "--start-ms", "5x"},
                                                        {"--data-dir", "d", "--autostart"}})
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
  EXPECT_EQ(lines[0]["result"]["platform"], testing::kExpectedPlatform);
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

TEST(Headless, SimScreensTakesMonitorsOrAnErrorAndRefusesAnythingElse) {
  testing::TempDir dir;
  struct Case {
    const char* args;
    bool ok;
  };
  const Case cases[] = {
      {R"({"monitors":[{"width":1920,"height":1080,"pattern":"gradient"},{"width":1280,"height":1024,"pattern":"noise"}]})",
       true},
      {R"({"monitors":[{"width":3,"height":2,"pattern":"black"},{"width":1,"height":1,"pattern":"grey"}]})", true},
      {R"({"monitors":[{"width":800,"height":600}]})", true},  // gradient when left out
      {R"({"monitors":[]})", true},                            // a desktop without monitors
      {R"({"error":"capture failed: the display went away"})", true},
      {R"({})", false},
      {R"({"monitors":[{"width":8,"height":8}],"error":"both"})", false},
      {R"({"monitors":{"width":8,"height":8}})", false},
      {R"({"monitors":[7]})", false},
      {R"({"monitors":[{"height":8}]})", false},
      {R"({"monitors":[{"width":0,"height":8}]})", false},
      {R"({"monitors":[{"width":8,"height":-8}]})", false},
      {R"({"monitors":[{"width":8.5,"height":8}]})", false},
      {R"({"monitors":[{"width":16384,"height":8}]})", false},
      {R"({"monitors":[{"width":8,"height":8,"pattern":"gray"}]})", false},
      {R"({"monitors":[{"width":8,"height":8,"pattern":null}]})", false},
      {R"({"error":42})", false},
  };
  std::string input;
  for (const Case& c : cases) input += std::string(R"({"id":0,"cmd":"sim.screens","args":)") + c.args + "}\n";
  const auto lines = run_lines(simulated(dir), input);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["ok"], cases[i].ok) << cases[i].args << " → " << lines[i].dump();
    if (cases[i].ok) EXPECT_TRUE(lines[i]["result"].contains("lastScreenshot"));
    else EXPECT_TRUE(lines[i]["error"].is_string());
  }
}

TEST(Headless, SimDiskReachesTheStorageGuard) {
  testing::TempDir dir;
  const auto lines = run_lines(simulated(dir),
                               "{\"id\":1,\"cmd\":\"sim.disk\",\"args\":{\"freeBytes\":157286400}}\n"
                               "{\"id\":2,\"cmd\":\"sim.advance\",\"args\":{\"seconds\":30}}\n"
                               "{\"id\":3,\"cmd\":\"sim.disk\",\"args\":{\"freeBytes\":null}}\n"
                               "{\"id\":4,\"cmd\":\"sim.advance\",\"args\":{\"seconds\":30}}\n"
                               "{\"id\":5,\"cmd\":\"sim.disk\",\"args\":{\"freeBytes\":209715199}}\n"
                               "{\"id\":6,\"cmd\":\"sim.advance\",\"args\":{\"seconds\":30}}\n"
                               "{\"id\":7,\"cmd\":\"sim.disk\",\"args\":{\"freeBytes\":209715200}}\n"
                               "{\"id\":8,\"cmd\":\"sim.advance\",\"args\":{\"seconds\":30}}\n"
                               "{\"id\":9,\"cmd\":\"sim.disk\",\"args\":{\"freeBytes\":-1}}\n"
                               "{\"id\":10,\"cmd\":\"sim.disk\",\"args\":{\"freeBytes\":\"lots\"}}\n"
                               "{\"id\":11,\"cmd\":\"sim.disk\",\"args\":{}}\n");
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(lines[i]["ok"], true) << lines[i].dump();
  // The guard runs every 30 ticks; the answer of each sim.advance shows its verdict.
  const json low = lines[1]["result"]["storage"];
  EXPECT_EQ(low["capturingPaused"], true);
  EXPECT_EQ(low["reason"], "DISK_LOW");
  EXPECT_EQ(low["message"],
            "Screenshots are paused because your disk is almost full (less than 200 MB free). Time is still tracked.");
  EXPECT_EQ(lines[3]["result"]["storage"]["capturingPaused"], false) << "unknown free space is not short";
  EXPECT_TRUE(lines[3]["result"]["storage"]["reason"].is_null());
  EXPECT_EQ(lines[5]["result"]["storage"]["reason"], "DISK_LOW");
  EXPECT_EQ(lines[7]["result"]["storage"]["capturingPaused"], false) << "exactly 200 MiB is enough";
  for (int i = 8; i < 11; ++i) {
    EXPECT_EQ(lines[i]["ok"], false) << lines[i].dump();
    EXPECT_TRUE(lines[i]["error"].is_string());
  }
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One line nested far too deep, in the id or in the arguments, is refused as it is read; the
// driver answers it and goes on. 64 levels, the line's own object included, are still read.
TEST(Headless, LinesNestedTooDeepAreRefusedAndTheDriverGoesOn) {
  testing::TempDir dir;
  const std::string deep = nested(100000);
  const std::string input =
      "{\"id\":" + deep + ",\"cmd\":\"get_state\"}\n" + "{\"id\":2,\"cmd\":\"get_state\",\"args\":{\"x\":" + deep +
      "}}\n" + "{\"id\":3,\"cmd\":\"get_state\",\"args\":{\"x\":" + nested(63) + "}}\n" + "{\"id\":" + nested(63) +
      ",\"cmd\":\"get_state\"}\n" + "{\"id\":5,\"cmd\":\"get_state\",\"args\":{\"x\":" + nested(62) + "}}\n";
  const auto lines = run_lines(simulated(dir), input);
  ASSERT_EQ(lines.size(), 5u);
  for (int i : {0, 1, 2}) {
    EXPECT_TRUE(lines[i]["id"].is_null()) << i;
    EXPECT_EQ(lines[i]["error"], "unreadable line: nested deeper than 64 levels") << i;
  }
  EXPECT_EQ(lines[3]["ok"], true) << "64 levels with the line itself";
  EXPECT_EQ(lines[3]["id"], json::parse(nested(63)));
  EXPECT_EQ(lines[4]["ok"], true);
}

// Every number the simulation takes has a range: nothing overflows the clock, and no command
// runs for longer than moments.
TEST(Headless, SimulationNumbersOutsideTheirRangeAreRefusedWithTheRange) {
  testing::TempDir dir;
  struct Case {
    const char* line;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"cmd":"sim.suspend","args":{"seconds":9223372036854775807}})",
       "sim.suspend needs \"seconds\": a whole number of seconds from 0 to 316224000"},
      {R"({"cmd":"sim.suspend","args":{"seconds":18446744073709551615}})",
       "sim.suspend needs \"seconds\": a whole number of seconds from 0 to 316224000"},
      {R"({"cmd":"sim.wall_jump","args":{"seconds":-9223372036854775808}})",
       "sim.wall_jump needs \"seconds\": a whole number of seconds (negative goes back) from -316224000 to 316224000"},
      {R"({"cmd":"sim.wall_jump","args":{"seconds":9223372036854775807}})",
       "sim.wall_jump needs \"seconds\": a whole number of seconds (negative goes back) from -316224000 to 316224000"},
      {R"({"cmd":"sim.advance","args":{"seconds":10000000000}})",
       "sim.advance needs \"seconds\": a whole number of seconds from 0 to 86400"},
      {R"({"cmd":"sim.advance","args":{"seconds":1e10}})",
       "sim.advance needs \"seconds\": a whole number of seconds from 0 to 86400"},
      {R"({"cmd":"sim.input","args":{"kind":"key","count":1000000000000}})",
       "sim.input needs \"count\": a whole number from 0 to 1000000"},
      {R"({"cmd":"sim.screens","args":{"monitors":[{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}]}})",
       "sim.screens \"monitors\" must be a list of at most 16"},
      {R"({"cmd":"sim.suspend","args":{"seconds":316224000}})", ""},
      {R"({"cmd":"sim.wall_jump","args":{"seconds":-316224000}})", ""},
      {R"({"cmd":"sim.input","args":{"kind":"key","count":1000000}})", ""},
  };
  std::string input;
  for (const Case& c : cases) input += std::string(c.line) + "\n";
  const auto lines = run_lines(simulated(dir), input);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (*cases[i].error) EXPECT_EQ(lines[i]["error"], cases[i].error) << cases[i].line;
    else EXPECT_EQ(lines[i]["ok"], true) << cases[i].line << " → " << lines[i].dump().substr(0, 300);
  }
}

#ifndef _WIN32  // the Windows build checks its program from tests/headless/windows_get_state.sh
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
  EXPECT_EQ(line["result"].size(), 29u);
}

TEST(HeadlessProgram, ASecondProgramOnAFolderInUseEndsWithOneLineNamingIt) {
  testing::TempDir dir;
  const auto data = dir / "d";
  DriverProcess first(VANTORE_HEADLESS_BIN, {"--data-dir", data.string(), "--simulated"}, dir / "first.log");
  ASSERT_TRUE(first.call(1, "get_state"));  // it runs, with the folder in hand

  const std::string command =
      std::string(VANTORE_HEADLESS_BIN) + " --data-dir '" + data.string() + "' --simulated </dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_NE(output.find("the data folder " + data.string() + " is in use by another Vantore process"),
            std::string::npos)
      << output;

  // The first one goes on undisturbed, and once it has ended the folder is free again.
  EXPECT_TRUE(first.call(2, "get_state"));
  EXPECT_EQ(first.finish(), 0);
  DriverProcess next(VANTORE_HEADLESS_BIN, {"--data-dir", data.string(), "--simulated"}, dir / "next.log");
  EXPECT_TRUE(next.call(1, "get_state"));
}

#endif

}  // namespace
}  // namespace vantore::headless
