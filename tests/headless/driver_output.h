#pragma once
// What the headless driver wrote: its answers by request id and its events in order.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantore::headless {

struct DriverOutput {
  std::map<int, nlohmann::json> answers;
  std::vector<nlohmann::json> events;
};

inline DriverOutput read_driver_output(const std::string& text) {
  DriverOutput output;
  std::istringstream read(text);
  for (std::string line; std::getline(read, line);) {
    nlohmann::json j = nlohmann::json::parse(line);
    if (j.contains("event")) {
      output.events.push_back(std::move(j));
    } else {
      const int id = j["id"].get<int>();
      output.answers[id] = std::move(j);
    }
  }
  return output;
}

}  // namespace vantore::headless
