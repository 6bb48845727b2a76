#include "cli/commands/grammar.hpp"

#include "cli/commands/catalog.hpp"
#include "cli/commands/validation.hpp"
#include "common/base/text.hpp"
#include "tests/support/check.hpp"

namespace commands {
namespace {

Outcome<CliCommand> parse(std::string_view line) {
  const auto words = base::split(line, ' ');
  return parse_cli_args(std::vector<std::string>(words.begin(), words.end()));
}

TEST_CASE("command lines that are refused") {
  const std::string_view lines =
      ",Status,ready,balancer,config settings,launch,status now,status --json --json,status --timeout 5,"
      "status --no-wait,status --progress --json,status --config a,status --vpn,"
      "connect --location DEU,connect --location D1,connect --config a --location DE,connect --config,"
      "connect --timeout,connect --timeout 0,connect --timeout 3601,connect --timeout +,connect --timeout ++5,"
      "connect --timeout -5,connect --timeout 65566,connect --timeout 5 --timeout 5,"
      "select,mode,mode vpn,mode --json,speedtest --vpn --direct,speedtest --progress,speedtest --server other,"
      "router reboot,router --json on,profile apply,profile list a,autotune status --config a,"
      "pause --minutes 0,pause --minutes 241,pause --minutes 65566,pause resume --minutes 5,pause --router a,"
      "gaming auto,gaming auto maybe,gaming auto-on,gaming select";
  for (const std::string_view line : base::split(lines, ',')) {
    CAPTURE(line);
    const auto command = parse(line);
    REQUIRE(!command);
    CHECK(command.error() == invalid_arguments());
  }
  CHECK(!parse_cli_args({}));
}

TEST_CASE("names are clean text of a limited length") {
  const auto accepts = [](std::vector<std::string> words, std::string name) {
    words.push_back(std::move(name));
    return parse_cli_args(words).has_value();
  };
  const std::pair<std::vector<std::string>, std::size_t> places[] = {{{"select", "--config"}, 256},
                                                                     {{"profile", "apply"}, 256},
                                                                     {{"gaming", "select"}, 160},
                                                                     {{"router", "--router"}, 128}};
  for (const auto& [words, limit] : places) {
    CAPTURE(words[0]);
    CHECK(accepts(words, "--json"));
    CHECK(accepts(words, std::string(limit - 2, 'a') + "я"));
    CHECK(!accepts(words, std::string(limit - 1, 'a') + "я"));
    for (const char* unclean : {"", " a", "a\u00A0", "a\tb", "a\u0080b"}) CHECK(!accepts(words, unclean));
  }
}

TEST_CASE("each command has its wait limit") {
  const std::pair<std::string_view, int> limits[] = {
      {"status", 90}, {"speedtest", 180}, {"profile", 150}, {"gaming start", 150}, {"toggle --timeout +3600", 3600}};
  for (const auto& [line, seconds] : limits) CHECK(parse(line).value().timeout.count() == seconds);
}

TEST_CASE("only actions start the application") {
  for (const auto line : base::split("connect,reconnect,toggle,select --location de,refresh,mode tun,open,speedtest,"
                                     "router on,router off,router toggle,profile apply a,gaming start,gaming toggle,"
                                     "gaming select a,gaming auto on,gaming auto off",
                                     ',')) {
    CHECK_MESSAGE(may_start_app(parse(line).value().request), line);
  }
  for (const auto line : base::split("status,disconnect,configs,ip,watch,pause,pause resume,latency,autotune on,router,"
                                     "profile,gaming,gaming stop",
                                     ',')) {
    CHECK_MESSAGE(!may_start_app(parse(line).value().request), line);
  }
}

TEST_CASE("a request of another version says which side is behind") {
  CHECK(validate_command({.v = 0}).error() == Error{"protocol_version", "Обновите команду quenderwick", 8});
  CHECK(validate_command({.v = 2, .id = 0}).error() == Error{"protocol_version", "Обновите Quenderwick", 8});
  CHECK(validate_command({.id = 0}).error() == invalid_arguments());
}

}  // namespace
}  // namespace commands
