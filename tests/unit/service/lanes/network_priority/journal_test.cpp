#include "service/lanes/network_priority/journal.hpp"

#include "tests/support/data_folder.hpp"

namespace network_priority {
namespace {

constexpr std::string_view unknown_format = "network priority journal: unknown format";

struct Disk : DataFolder {
  Result<std::optional<Journal>> load(std::string_view text) const {
    put_file(folder / journal_name, text);
    return load_network_priority_journal();
  }
};

std::string with(std::string_view policies, std::string_view values = "", int version = 4) {
  return fmt::format("[{},1,2,[{}],[{}],true,false,false]", version, policies, values);
}

TEST_CASE_FIXTURE(Disk, "the file's form") {
  CHECK(!MUST(load_network_priority_journal()));
  const Journal journal = {
      .owner_pid = 7,
      .owner_started_at = 134'000'000'000'000'001,
      .policies = {{.name = "Quenderwick Gaming limit", .protocol = "TCP", .dscp = {}, .throttle = 1'000'000}},
      .values = {{"DOPercentageMaxBackgroundBandwidth", {}, 10}},
      .limits_checked = true};
  MUST(write_network_priority_journal(journal));
  CHECK(MUST(win::read_file(folder / journal_name)) ==
        R"({"version":4,"owner_pid":7,"owner_started_at":134000000000000001,"policies":[{"name":"Quenderwick Gaming )"
        R"(limit","app":"","prefix":"","protocol":"TCP","dscp":null,"throttle":1000000,"ports":null,"source_ports":)"
        R"(null}],"values":[{"name":"DOPercentageMaxBackgroundBandwidth","original":null,"applied":10}],)"
        R"("limits_checked":true,"created_do_key":false,"created_qos_key":false})");
  CHECK(MUST(load_network_priority_journal()) == journal);

  std::string largest = with("", "", 1);
  largest.resize(65'536, ' ');
  CHECK(error_of(load(largest)) == "");
  CHECK(error_of(load(largest + ' ')) == "network priority journal: unsafe file");
  CHECK(error_of(load("")) == "network priority journal: unsafe file");
  CHECK(error_of(load(R"({"extra":1})")).starts_with("network priority journal: unknown field"));
  CHECK(error_of(load(with("", "", 5))) == unknown_format);
  CHECK(error_of(load(with("", R"(["DOPercentageMaxBackgroundBandwidth",null,11])"))) == unknown_format);
}

TEST_CASE_FIXTURE(Disk, "only policies of the lane's own shapes are believed") {
  // Each goes on from `["Quenderwick Gaming `: name, app, prefix, protocol, dscp, throttle, ports, source ports.
  const auto verdict = [&](std::string_view policy) {
    return error_of(load(with(fmt::format(R"(["Quenderwick Gaming {}])", policy))));
  };
  for (const std::string_view policy : {
           R"(relay +01","","","UDP",46,null,[1024,31023])",
           R"(direct 1","","","UDP",46,null,[3000,3000])",
           R"(pass 1","","","TCP",0,null,[1024,5119])",
           R"(lan 2","","","TCP",0,null,null,[445,445])",
           R"(limit","","","Both",null,1000000000)",
           R"(discord 1","DiscordPTB.exe","")",
           R"(exempt 1","C:\\Games\\run.EXE","","Both",0)",
           R"(relay 1","C:\\Games\\Core\\Sing-Box.EXE","5.6.7.8/32")",
           R"(direct 1","","100.0.0.0/8","UDP",0)",
           R"(direct 1","","2a00::/16")",
       }) {
    CHECK_MESSAGE(verdict(policy) == "", policy);
  }
  for (const std::string_view policy : {
           R"(other 1","","5.6.7.0/24")",
           R"(direct 65536","","5.6.7.0/24")",
           R"(direct 1 ","","5.6.7.0/24")",
           R"(relay 1","","","UDP",46,null,[3000,3000])",
           R"(direct 1","","","UDP",46,1000000,[3000,3000])",
           R"(direct 1","","","UDP",46,null,[3000,3000],[3000,3000])",
           R"(pass 1","","","TCP",46,null,[2000,2000])",
           R"(lan 1","","","TCP",0,null,null,[445,445])",
           R"(limit","","","TCP",null,999999)",
           R"(limit","","","UDP",null,1000000)",
           R"(discord 1","discord.exe","")",
           R"(exempt 1","C:\\a\\..\\x.exe","","Both",0)",
           R"(exempt 1","C:\\%a%\\x.exe","","Both",0)",
           R"(exempt 1","C:\\a\tb.exe","","Both",0)",
           R"(exempt 1","D:\\Games\\.exe","","Both",0)",
           R"(relay 1","C:\\sing-box.exe","5.6.7.0/24")",
           R"(relay 1","C:\\other.exe","5.6.7.8/32")",
           R"(direct 1","","5.6.7.1/24")",
           R"(direct 1","","10.1.0.0/16")",
           R"(direct 1","","4.0.0.0/7")",
           R"(direct 1","","05.6.7.0/24")",
           R"(direct 1","","192.0.0.192/32")",
           R"(direct 1","","2001:db8::/32")",
           R"(direct 1","","fd00::/16")",
       }) {
    CHECK_MESSAGE(verdict(policy) == unknown_format, policy);
  }
}

TEST_CASE_FIXTURE(Disk, "a salvage keeps the registry values that can be trusted, and the old file") {
  std::string_view text = R"({"policies":7,"created_do_key":true,"created_qos_key":true,"values":[null,
      ["DOPercentageMaxBackgroundBandwidth",1,11],["Other",1,10],
      {"name":"DOPercentageMaxBackgroundBandwidth","original":80,"applied":10,"extra":1},
      ["DOPercentageMaxBackgroundBandwidth",90,10]]})";
  Journal expected = {
      .values = {{"DOPercentageMaxBackgroundBandwidth", 80, 10}}, .limits_checked = true, .created_do_key = true};
  SUBCASE("whole") {}
  SUBCASE("cut off") {
    text.remove_suffix(2);
    expected = {};
  }
  put_file(folder / journal_name, text);
  CHECK(load_or_salvage_journal() == expected);
  CHECK(MUST(load_network_priority_journal()) == expected);
  CHECK(MUST(win::read_file(folder / journal_name + ".bak")) == text);
}

}  // namespace
}  // namespace network_priority
