#include "service/lanes/net_usage/events.hpp"

#include <memory>

#include "common/base/bytes.hpp"
#include "tests/support/check.hpp"

namespace net_usage {
namespace {

const std::string process_8_size_100 = "0800000064000000";
const std::string lan = "0a000001";
const std::string v6 = "20010db8000000000000000000000001";
const std::string mapped = "00000000000000000000ffff";

std::vector<Sample> counted(void* context, USHORT id, const std::string& hex, const GUID& provider = kernel_network) {
  std::string data = base::from_hex(hex).value();
  EVENT_RECORD event{
      .UserDataLength = static_cast<USHORT>(data.size()), .UserData = data.data(), .UserContext = context};
  event.EventHeader.ProviderId = provider;
  event.EventHeader.EventDescriptor.Id = id;
  net_usage_event_callback(&event);
  return take_net_usage_samples();
}

TEST_CASE("only the live consumer's sends and receives count, and only those that leave the machine") {
  void* const closed = begin_counting();
  void* const live = begin_counting();
  const std::string over_v4 = process_8_size_100 + lan + lan;
  const std::string over_v6 = process_8_size_100 + v6 + mapped + lan;
  for (const USHORT id : {10, 42, 26, 58}) {
    const std::string& data = id == 10 || id == 42 ? over_v4 : over_v6;
    CHECK(counted(live, id, data) == std::vector<Sample>{{8, {.sent = 100}}});
    CHECK(counted(live, id + 1, data) == std::vector<Sample>{{8, {.received = 100}}});
    CHECK(counted(live, id, data.substr(0, data.size() - 2)).empty());
  }

  const std::pair<USHORT, std::string> ignored[] = {
      {12, over_v4},
      {9, over_v4},
      {74, over_v4},
      {106, over_v4},
      {14, over_v4},
      {10, "0000000064000000" + lan + lan},
      {10, "0800000000000000" + lan + lan},
      {10, process_8_size_100 + "7f010203" + lan},
      {10, process_8_size_100 + lan + "7f000001"},
      {26, process_8_size_100 + v6 + std::string(31, '0') + "1"},
      {26, process_8_size_100 + mapped + "7f010203" + v6},
  };
  for (const auto& [id, data] : ignored) CHECK_MESSAGE(counted(live, id, data).empty(), data);
  CHECK(counted(live, 10, over_v4, GUID{}).empty());
  CHECK(counted(closed, 10, over_v4).empty());
  end_counting();
  CHECK(counted(live, 10, over_v4).empty());
}

TEST_CASE("the table is bounded, and its counters saturate") {
  const auto table = std::make_unique<NetUsageSamples>();
  std::vector<Sample> expected;
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t i = 1; i <= 4097; ++i) table->add(i * i * 4, {i, UINT64_MAX - 5});
  }
  for (std::uint32_t i = 1; i <= 4096; ++i) expected.push_back({i * i * 4, {2 * i, UINT64_MAX}});
  CHECK(table->take() == expected);
  table->add(4, {1});
  CHECK(table->take() == std::vector<Sample>{{4, {1}}});
}

}  // namespace
}  // namespace net_usage
