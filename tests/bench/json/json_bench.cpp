// json READER FILE: prints the least number of milliseconds in which that reader got through the file, then what it
// said of it.
// json READER PEER FILE: times the two readers in turns, ten rounds each, and prints the least of each, then what
// READER said. Taken in turns, both meet the same load of the machine, so that their ratio holds from run to run.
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

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
using Read = std::string (*)(std::string_view);

std::string verdict(const auto& result) {
  return result ? "accepted" : result.error().message;
}

const std::map<std::string_view, Read> readers = {
    {"request", [](std::string_view text) { return verdict(protocol::parse_service_request(text)); }},
    {"config", [](std::string_view text) { return verdict(check_core_config(protocol::CoreEngine::sing_box, text)); }},
    {"value", [](std::string_view text) { return verdict(json::parse(text)); }},
    {"peer",
     [](std::string_view text) { return std::string(nlohmann::json::parse(text).empty() ? "empty" : "accepted"); }},
};

struct Timing {
  Milliseconds least = std::chrono::hours(1);
  std::string said;

  void round(Read read, std::string_view text) {
    const auto start = Clock::now();
    said = read(text);
    least = std::min<Milliseconds>(least, Clock::now() - start);
  }
};

}  // namespace

int main(int count, char** arguments) {
  if (count != 3 && count != 4) return 2;
  const Read read = readers.at(arguments[1]);
  const std::string text = (std::ostringstream() << std::ifstream(arguments[count - 1]).rdbuf()).str();

  Timing own;
  if (count == 4) {
    const Read peer = readers.at(arguments[2]);
    Timing other;
    for (int round = 0; round < 10; ++round) {
      own.round(read, text);
      other.round(peer, text);
    }
    fmt::print("{} {} {}", own.least.count(), other.least.count(), own.said);
    return 0;
  }
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  for (int round = 0; round < 5 || Clock::now() < until; ++round) own.round(read, text);
  fmt::print("{} {}", own.least.count(), own.said);
}
