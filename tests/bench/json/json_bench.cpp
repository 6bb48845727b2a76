// json READER FILE: prints the least number of milliseconds in which that reader got through the file, then what it
// said of it.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/json/value.hpp"
#include "service/protocol/core_config.hpp"
#include "service/protocol/messages.hpp"

namespace {

std::string verdict(const auto& result) {
  return result ? "accepted" : result.error().message;
}

const std::map<std::string_view, std::string (*)(std::string_view)> readers = {
    {"request", [](std::string_view text) { return verdict(protocol::parse_service_request(text)); }},
    {"config", [](std::string_view text) { return verdict(check_core_config(protocol::CoreEngine::sing_box, text)); }},
    {"value", [](std::string_view text) { return verdict(json::parse(text)); }},
    {"peer",
     [](std::string_view text) { return std::string(nlohmann::json::parse(text).empty() ? "empty" : "accepted"); }},
};

}  // namespace

int main(int count, char** arguments) {
  if (count != 3) return 2;
  const auto read = readers.at(arguments[1]);
  const std::string text = (std::ostringstream() << std::ifstream(arguments[2]).rdbuf()).str();

  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  std::chrono::duration<double, std::milli> least = std::chrono::hours(1);
  std::string said;
  for (int round = 0; round < 5 || Clock::now() < until; ++round) {
    const auto start = Clock::now();
    said = read(text);
    least = std::min<decltype(least)>(least, Clock::now() - start);
  }
  fmt::print("{} {}", least.count(), said);
}
