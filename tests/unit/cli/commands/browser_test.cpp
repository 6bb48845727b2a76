#include "cli/browser/messages.hpp"
#include "cli/commands/catalog.hpp"
#include "product.hpp"
#include "tests/support/check.hpp"

namespace browser {
namespace {

const std::string digest(64, 'F');

commands::Outcome<BrowserCommand> translate(std::string_view cmd, std::string_view args) {
  return browser_message_to_command(json::Object{{"cmd", cmd}, {"args", MUST(json::parse(args))}});
}

std::string apply_config(std::string_view body, std::string_view revision = digest) {
  return fmt::format(R"({{"config":"a","action":"apply","body":{},"revision":"{}"}})", body, revision);
}

TEST_CASE("browsers are recognised by their arguments") {
  const auto is_host = [](std::vector<std::string> arguments) { return is_native_host_invocation(arguments); };
  const std::string id(product::firefox_id);
  CHECK(is_host({"chrome-extension://"}));
  CHECK(is_host({"chrome-extension://a/", "--parent-window=0", "--json"}));
  CHECK(is_host({R"(C:\host.JSON)", id}));
  CHECK(!is_host({}));
  CHECK(!is_host({"status", "chrome-extension://a/"}));
  CHECK(!is_host({"host.json", id, "more"}));
  CHECK(!is_host({"host.json", id + "x"}));
  CHECK(!is_host({"host.txt", id}));
}

TEST_CASE("messages that become requests") {
  const auto run = [](std::string_view cmd, std::string_view args) { return get<Run>(translate(cmd, args).value()); };
  const auto line = [&](auto... message) { return serialize_request(run(message...).request); };
  CHECK(line("launch", "{}") == R"({"v":1,"id":1,"cmd":"status","args":{}})");
  CHECK(run("launch", "{}").launch);
  CHECK(!run("status", "{}").launch);
  CHECK(line("connect", R"({"config":null})") == R"({"v":1,"id":1,"cmd":"connect","args":{}})");
  CHECK(line("balancer", "{}") == R"({"v":1,"id":1,"cmd":"balancer","args":{}})");
  CHECK(line("config", apply_config(R"({"b":1.5,"a":"я\n"})")) ==
        R"({"v":1,"id":1,"cmd":"config","args":)" + apply_config(R"({"a":"я\n","b":1.5})") + "}");
  CHECK(may_start_app(run("config", R"({"action":"open","config":")" + digest + "\"}").request));
  CHECK(!may_start_app(run("config", R"({"action":"settings"})").request));
  CHECK(get<Cancel>(translate("cancel", R"({"targetId":7})").value()).target == 7);
  CHECK(browser_message_to_command(json::Object{{"cmd", "status"}, {"other", 1}}).has_value());
}

TEST_CASE("messages that are refused") {
  const std::pair<std::string, std::string> messages[] = {
      {"Status", "{}"},
      {"toggle", "{}"},
      {"watch", "{}"},
      {"ip", "{}"},
      {"ready", "{}"},
      {"gaming", R"({"action":"list"})"},
      {"status", "null"},
      {"status", "[]"},
      {"status", R"({"config":null})"},
      {"status", R"({"action":null})"},
      {"status", R"({"":null})"},
      {"connect", R"({"browserStop":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"},
      {"connect", R"({"config":1})"},
      {"connect", R"({"location":"de"})"},
      {"router", "{}"},
      {"router", R"({"action":""})"},
      {"mode", R"({"mode":"proxy tun"})"},
      {"pause", R"({"action":"on","minutes":65566})"},
      {"pause", R"({"action":"on","minutes":1.0})"},
      {"config", apply_config("[]")},
      {"config", apply_config("null")},
      {"config", apply_config("{}", "f")},
      {"config", R"({"action":"open","config":"name"})"},
      {"config", R"({"action":"settings","config":"a"})"},
      {"cancel", "{}"},
      {"cancel", R"({"targetId":0})"},
      {"cancel", R"({"targetId":1,"other":1})"},
  };
  for (const auto& [cmd, args] : messages) {
    INFO(cmd, " ", args);
    const auto command = translate(cmd, args);
    REQUIRE(!command);
    CHECK(command.error() == commands::invalid_arguments());
  }
}

TEST_CASE("a request from a browser stays below 4096 bytes") {
  const auto padded = [](std::size_t count) {
    return translate("config", apply_config(R"({"a":")" + std::string(count, 'a') + "\"}"));
  };
  const std::size_t bare = serialize_request(get<Run>(padded(0).value()).request).size();
  CHECK(padded(4095 - bare).has_value());
  CHECK(!padded(4096 - bare));
}

}  // namespace
}  // namespace browser
