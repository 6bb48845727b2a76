#include "service/protocol/core_config.hpp"

#include "tests/support/check.hpp"

using namespace protocol;

namespace {

void check_configs(CoreEngine engine, std::initializer_list<std::pair<std::string, std::string>> cases) {
  for (const auto& row : cases) {
    CAPTURE(row.first);
    CHECK(error_of(check_core_config(engine, row.first)) ==
          (row.second.empty() ? "" : "конфиг Windows TUN " + row.second));
  }
}

const std::string repeated_key = "содержит дублирующийся ключ";
const std::string file_path = "содержит недопустимый файловый путь";

}  // namespace

TEST_CASE("a sing-box configuration may name no path but those of local rule sets") {
  const std::string rule_set = "содержит недопустимый путь rule_set";
  check_configs(
      CoreEngine::sing_box,
      {
          {"[]", "sing-box повреждён"},
          {R"({"log":{"output":"/"}} x)", "sing-box повреждён"},
          {R"({"log":{"output":"box.log"},"experimental":7,"route":{"rule_set":{}},"key_path":"/","a":1,"a":2})", ""},
          {R"({"LOG":{"\u004futput":"\u002e."}})", "содержит недопустимый путь log.output"},
          {R"({"experimental":{"cache_file":{"path":"C:x"}}})", "содержит недопустимый путь cache_file"},
          {R"({"experimental":{"clash_api":{"external_ui":"ui"}}})", "содержит запрещённый clash_api.external_ui"},
          {R"({"experimental":{"clash_api":{"external_ui":" "}}})", ""},
          {R"({"route":{"rule_set":[{"type":"remote","path":"a/b.srs"}]}})", rule_set},
          {R"({"route":{"rule_set":[{"type":"local","path":"a/b.txt"}]}})", rule_set},
          {R"({"route":{"rule_set":[{"type":"local","path":"a/../b.srs"}]}})", rule_set},
          {R"({"inbounds":[{"TLS":{"x":[{"Key_Path":"a\\b"}]}}]})", file_path},
          {R"({"tl\u017f":{"\u212aey_path":"/k"}})", file_path},
          {R"({"acme":{"data_directory":["a",7,"/b"]}})", file_path},
          {R"({"tls":{"key_path":"/k","key_path":"k"}})", file_path},
          {R"({"tls":{"key_path":"k.pem","Headers":[{"tls":{"key_path":"/"}}]},"after":{"key_path":"/"}})", ""},
      });
  CHECK(MUST(check_core_config(CoreEngine::sing_box, R"({"route":{"rule_set":[7,{"path":"bare.srs"},{"path":" "},
      {"type":"LOCAL","path":" C:/Rules/a.JSON "},{"type":"local","path":"b/c.srs"}]}})")) ==
        std::vector<std::string>{"C:/Rules/a.JSON", "b/c.srs"});
}

TEST_CASE("a key that is looked up may not be repeated, so that a harmless last value cannot hide the first") {
  check_configs(CoreEngine::sing_box, {
                                          {R"({"log":{"output":"C:\\x"},"log":{}})", repeated_key},
                                          {R"({"log":{},"Log":{}})", repeated_key},
                                          {R"({"log":{"output":"C:\\x","output":""}})", repeated_key},
                                          {R"({"route":{"rule_set":[{"path":"../x","path":"x"}]}})", repeated_key},
                                      });
  check_configs(CoreEngine::mihomo, {{R"({"external-ui":"ui","external-ui":""})", repeated_key}});
}

TEST_CASE("xray and mihomo configurations") {
  check_configs(
      CoreEngine::xray,
      {
          {R"({"log":{"access":"none","error":"e.log"},"masterKeyLog":"k","tlsSettings":{"masterKeyLog":" "}})", ""},
          {R"({"log":{"error":"/e"}})", "содержит недопустимый путь log"},
          {R"({"o":[{"realitysettings":{"masterkeylog":"k"}}]})", "содержит недопустимый путь masterKeyLog"},
          {R"({"certificates":[{"keyFile":"C:k"}]})", file_path},
      });
  check_configs(CoreEngine::mihomo,
                {
                    {"mode: rule", "mihomo повреждён"},
                    {R"({"external-ui":"","external-controller":"127.0.0.1:9090"})", ""},
                    {R"({"External-Controller-Pipe":"p"})", "mihomo содержит запрещённую директиву внешнего доступа"},
                });
}

TEST_CASE("each core is told of its configuration in its own way") {
  using Arguments = std::vector<std::string>;
  CHECK(MUST(check_core_config_name(CoreEngine::sing_box, "sing-box-tun.json")) ==
        Arguments{"run", "-c", "sing-box-tun.json"});
  CHECK(MUST(check_core_config_name(CoreEngine::mihomo, "clash.yaml")) == Arguments{"-d", ".", "-f", "clash.yaml"});
}
