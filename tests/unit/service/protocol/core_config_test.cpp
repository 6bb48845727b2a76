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

std::vector<std::string> paths_of(const std::vector<RuleFile>& files) {
  std::vector<std::string> paths;
  for (const RuleFile& file : files) paths.push_back(file.path);
  return paths;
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
          {R"({"log":{"output":"box.log"},"experimental":7,"route":{"rule_set":{}},"key_path":"k"})", ""},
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
          {R"({"tls":{"key_path":"k.pem","Headers":[{"tls":{"key_path":"/"}}]},"after":{"key_path":"k"}})", ""},
      });
  const std::string config = R"({"route":{"rule_set":[7,{"path":"bare.srs"},{"path":" "},
      {"type":"LOCAL","path":" C:/Rules/a.JSON "},{"type":"local","path":"b/c.srs"}]}})";
  CHECK(paths_of(MUST(check_core_config(CoreEngine::sing_box, config))) ==
        std::vector<std::string>{"C:/Rules/a.JSON", "b/c.srs"});
}

// A core matches keys in any letter case and keeps one of a repeated key's values, which need not be the one that the
// check judged.
TEST_CASE("no key may be repeated in any letter case, so that a harmless value cannot hide another") {
  check_configs(CoreEngine::sing_box,
                {
                    {R"({"log":{"output":"C:\\x"},"log":{}})", repeated_key},
                    {R"({"log":{},"Log":{}})", repeated_key},
                    {R"({"log":{"output":"C:\\x","output":""}})", repeated_key},
                    {R"({"route":{"rule_set":[{"path":"../x","path":"x"}]}})", repeated_key},
                    {R"({"outbounds":[{"type":"tor","data_directory":"tor","Data_Directory":""}]})", repeated_key},
                    {R"({"outbounds":[{"type":"tor","data_directory":"tor","data_directory":""}]})", repeated_key},
                    {R"({"tls":{"key_path":"/k","key_path":"k"}})", repeated_key},
                    {R"({"tls":{"\u212aey_path":"k","key_path":"k"}})", repeated_key},
                    {R"({"a":1,"A":2})", repeated_key},
                    {R"({"a":[{"b":{"c":1,"C":2}}]})", repeated_key},
                    {R"({"outbounds":[{"type":"http","headers":{"X-A":"1","x-a":"2"}}],"a":{"b":1},"b":{"a":1}})", ""},
                });
  check_configs(
      CoreEngine::mihomo,
      {
          {R"({"external-ui":"ui","external-ui":""})", repeated_key},
          // A provider's name is the user's own, which the core tells apart by its letter case.
          {R"({"rule-providers":{"cn":{"type":"http","url":"https://a"},"CN":{"type":"http","url":"https://b"}}})", ""},
          {R"({"rule-providers":{"cn":{"type":"http","url":"https://a"},"cn":{"type":"file","path":"/x"}}})",
           repeated_key},
          // The check matches mihomo's keys with "_" for "-", and so would judge one of the two and pass the other.
          {R"({"external_controller":"127.0.0.1:9090","secret":"s","external-controller":"0.0.0.0:9090"})",
           repeated_key},
          {R"({"ntp":{"write_to_system":false,"write-to-system":true}})", repeated_key},
      });
  check_configs(CoreEngine::xray, {{R"({"inbounds":[{"protocol":"tun","Protocol":"socks"}]})", repeated_key}});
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
  check_configs(
      CoreEngine::mihomo,
      {
          {"mode: rule", "mihomo повреждён"},
          {R"({"external-ui":"","external-controller":"127.0.0.1:9090","secret":"s"})", ""},
          {R"({"External-Controller-Pipe":"p"})", "mihomo содержит запрещённую директиву внешнего доступа"},
          // YAML ends a line where JSON goes on with the text.
          {"{\"proxies\":[{\"name\":\"a\u0085b\"}]}", "mihomo содержит недопустимый символ в proxies[0].name"},
          {"{\"rules\":[\"MATCH,a\u2028- b\"]}", "mihomo содержит недопустимый символ в rules[0]"},
          {"{\"a\u2029b\":1}", "mihomo содержит недопустимый символ в a\u2029b"},
          {"{\"p\":[{\"type\":\"ss\u009b\"}]}", "mihomo содержит недопустимый символ в p[0].type"},
          {R"({"proxies":[{"name":"a\u0085b"}]})", "mihomo содержит недопустимый символ в proxies[0].name"},
          {"{\"proxies\":[{\"name\":\"a\",\"ws-opts\":{\"headers\":{\"Host\":\"a\u2028b\"}}}]}",
           "mihomo содержит недопустимый символ в proxies[0].ws-opts.headers"},
          {R"({"proxies":[{"name":"a","ws-opts":{"headers":{"Host":["a\u2029b"]}}}]})",
           "mihomo содержит недопустимый символ в proxies[0].ws-opts.headers"},
          {R"({"proxies":[{"name":"a","ws-opts":{"headers":{"Host":"a","X-A":"1","x-a":"2"}}}]})", ""},
          {"{\"proxies\":[{\"name\":\"\u00e9\u2026\u00a0\"}]}", ""},
      });
  check_configs(CoreEngine::sing_box, {{"{\"outbounds\":[{\"tag\":\"a\u0085b\u2028\"}]}", ""}});
}

TEST_CASE("each core is told of its configuration in its own way") {
  using Arguments = std::vector<std::string>;
  CHECK(MUST(check_core_config_name(CoreEngine::sing_box, "sing-box-tun.json")) ==
        Arguments{"run", "-c", "sing-box-tun.json"});
  CHECK(MUST(check_core_config_name(CoreEngine::mihomo, "clash.yaml")) == Arguments{"-d", ".", "-f", "clash.yaml"});
}

// The core runs as LocalSystem, so a setting of its own that changes the machine does so for every account; and its
// own control API would let whoever reaches it load a configuration that the check never saw.
TEST_CASE("no setting may change the machine beyond the tunnel, nor open a control API to other accounts") {
  const auto outside = [](std::string_view api) { return fmt::format("открывает {} не на loopback-адресе", api); };
  const auto open = [](std::string_view api) { return fmt::format("открывает {} без secret", api); };
  const std::string xray_service = "xray открывает в api запрещённую службу ";
  const std::string external_access = "mihomo содержит запрещённую директиву внешнего доступа";
  const auto clash_api = [](std::string_view members) {
    return fmt::format(R"({{"experimental":{{"clash_api":{{{}}}}}}})", members);
  };
  check_configs(
      CoreEngine::sing_box,
      {
          {R"({"inbounds":[{"type":"mixed","listen":"127.0.0.1","set_system_proxy":true}]})",
           "содержит запрещённый inbounds[0].set_system_proxy"},
          {R"({"inbounds":[{"type":"tun"},{"type":"http","Set_System_Proxy":true}]})",
           "содержит запрещённый inbounds[1].set_system_proxy"},
          {R"({"inbounds":[{"type":"mixed","set_system_proxy":false}]})", ""},
          {clash_api(R"("external_controller":"0.0.0.0:9090","secret":"s")"), outside("clash_api.external_controller")},
          {clash_api(R"("external_controller":":9090","secret":"s")"), outside("clash_api.external_controller")},
          {clash_api(R"("external_controller":"[::]:9090","secret":"s")"), outside("clash_api.external_controller")},
          {clash_api(R"("external_controller":"localhost:9090","secret":"s")"),
           outside("clash_api.external_controller")},
          {clash_api(R"("external_controller":"127.0.0.1:9090")"), open("clash_api.external_controller")},
          {clash_api(R"("external_controller":"127.0.0.1:9090","secret":" ")"), open("clash_api.external_controller")},
          {clash_api(R"("external_controller":"127.0.0.1:9090","secret":"s")"), ""},
          {clash_api(R"("external_controller":"[::1]:9090","secret":"s")"), ""},
          {clash_api(R"("external_controller":"")"), ""},
          {R"({"experimental":{"v2ray_api":{"listen":"0.0.0.0:8080","stats":{"enabled":true}}}})",
           outside("v2ray_api")},
          {R"({"experimental":{"v2ray_api":{"listen":"127.0.0.1:8080","stats":{"enabled":true}}}})", ""},
          // The debug server asks for no secret at all.
          {R"({"experimental":{"debug":{"listen":"127.0.0.1:9999"}}})", open("debug.listen")},
          {R"({"experimental":{"debug":{"listen":":9999"}}})", outside("debug.listen")},
          {R"({"experimental":{"debug":{"gc_percent":50,"listen":" "}}})", ""},
          {R"({"inbounds":[{"type":"tun","platform":{"http_proxy":{"enabled":true,"server":"127.0.0.1"}}}]})",
           "содержит запрещённый inbounds[0].platform.http_proxy"},
          {R"({"inbounds":[{"type":"tun","platform":{"http_proxy":{"enabled":false}}}]})", ""},
          {R"({"ntp":{"enabled":true,"server":"time.example.org","write_to_system":true}})",
           "содержит запрещённый ntp.write_to_system"},
          {R"({"ntp":{"enabled":true,"server":"time.example.org"}})", ""},
          {R"({"services":[{"type":"ssm-api","listen":"127.0.0.1","servers":{"/":"ss-in"}}]})",
           "sing-box открывает в services запрещённую службу ssm-api"},
      });
  check_configs(
      CoreEngine::mihomo,
      {
          {R"({"ntp":{"enable":true,"write-to-system":true,"server":"time.example.org","port":123}})",
           "содержит запрещённый ntp.write-to-system"},
          {R"({"NTP":{"Write-To-System":"true"}})", "содержит запрещённый ntp.write-to-system"},
          {R"({"ntp":{"enable":true,"write-to-system":false,"server":"time.example.org"}})", ""},
          // Its tables are matched with "_" for "-" too, as it reads a proxy's keys.
          {R"({"ntp":{"write_to_system":true}})", "содержит запрещённый ntp.write-to-system"},
          {R"({"external-controller":"0.0.0.0:9090","secret":"s"})", outside("external-controller")},
          {R"({"external-controller":"127.0.0.1:9090"})", open("external-controller")},
          // YAML matches keys exactly, so the core would take none of these for its secret.
          {R"({"external-controller":"127.0.0.1:9090","Secret":"s"})", open("external-controller")},
          {R"({"external-controller":"127.0.0.1:9090","SECRET":"s"})", open("external-controller")},
          {R"({"external-controller-tls":"127.0.0.1:9443","\u017Fecret":"s"})", open("external-controller-tls")},
          {R"({"external-controller-tls":"[::]:9443","secret":"s"})", outside("external-controller-tls")},
          {R"({"external-controller":"127.0.0.2:9090","external-controller-tls":"[::1]:9443","secret":"s"})", ""},
          // YAML reads any value but null into a text setting as its text.
          {R"({"external-controller-unix":1})", external_access},
          {R"({"external-controller-unix":true})", external_access},
          {R"({"external-ui":1})", external_access},
          {R"({"external-ui":null,"external-controller-pipe":null})", ""},
          {R"({"external-controller":9090,"secret":"s"})", outside("external-controller")},
      });
  check_configs(CoreEngine::xray,
                {
                    {R"({"api":{"tag":"api","listen":"127.0.0.1:8080","services":["StatsService","HandlerService"]}})",
                     xray_service + "HandlerService"},
                    {R"({"api":{"services":["RoutingService"]}})", xray_service + "RoutingService"},
                    {R"({"api":{"services":["LoggerService"]}})", xray_service + "LoggerService"},
                    {R"({"api":{"tag":"api","services":["StatsService","ObservatoryService"]},"stats":{}})", ""},
                    {R"({"api":{"listen":"0.0.0.0:8080","services":["StatsService"]}})", outside("api")},
                    {R"({"api":{"listen":"127.0.0.1:8080","services":["StatsService"]}})", ""},
                    {R"({"metrics":{"tag":"metrics","listen":"0.0.0.0:11111"}})", outside("metrics")},
                    {R"({"metrics":{"tag":"metrics","listen":"127.0.0.1:11111"}})", ""},
                });
  // Xray also serves its API and its metrics through any inbound that its routing sends to their tags, and an inbound
  // without "listen" listens on every address.
  const auto routed = [](std::string_view inbound, std::string_view rule, std::string_view balancer = "") {
    return fmt::format(R"({{"api":{{"tag":"api","services":["StatsService"]}},"metrics":{{"tag":"m"}},)"
                       R"("inbounds":[{{"tag":"socks","listen":"127.0.0.1","port":1080,"protocol":"socks"}},{}],)"
                       R"("routing":{{"rules":[{}],"balancers":[{}]}}}})",
                       inbound, rule, balancer);
  };
  const std::string to_api = R"({"type":"field","inboundTag":["api-in"],"outboundTag":"api"})";
  const std::string door =
      R"("tag":"api-in","port":10085,"protocol":"dokodemo-door","settings":{"address":"127.0.0.1"})";
  const auto through = [](std::string_view api, int index) {
    return fmt::format("открывает {} через inbounds[{}] не на loopback-адресе", api, index);
  };
  const auto via = [](std::string_view api, std::string_view place) {
    return fmt::format("открывает {} через {}", api, place);
  };
  // The door on every address, and no rule of the usual form that sends it to the API.
  const auto reached = [&](std::string_view members) {
    return fmt::format(
        R"({{"api":{{"tag":"api","services":["StatsService"]}},)"
        R"("inbounds":[{{"protocol":"tun","settings":{{"name":"tun0"}}}},{{{},"listen":"0.0.0.0"}}],{}}})",
        door, members);
  };
  check_configs(
      CoreEngine::xray,
      {
          {routed("{" + door + R"(,"listen":"0.0.0.0"})", to_api), through("api", 1)},
          {routed("{" + door + "}", to_api), through("api", 1)},
          {routed("{" + door + R"(,"listen":"localhost"})", to_api), through("api", 1)},
          {routed("{" + door + R"(,"listen":"127.0.0.1"})", to_api), ""},
          {routed("{" + door + R"(,"listen":"::1"})", to_api), ""},
          {routed("{" + door + "}", R"({"inboundTag":"api-in","outboundTag":"m"})"), through("metrics", 1)},
          // A rule that names no inbound sends every inbound there, and whatever else the core takes in, such as the
          // connections of a reverse bridge, which no inbound's address tells.
          {routed(R"({"tag":"in","protocol":"vless"})", R"({"port":"10085","outboundTag":"api"})"), through("api", 1)},
          {routed(R"({"tag":"in","protocol":"vless"})", R"({"inboundTag":[],"outboundTag":"api"})"), through("api", 1)},
          {R"({"api":{"tag":"api","services":["StatsService"]},"reverse":{"bridges":[{"tag":"r","domain":"r.example"}]},)"
           R"("inbounds":[{"tag":"api","listen":"127.0.0.1","port":10085,"protocol":"dokodemo-door"}],)"
           R"("routing":{"rules":[{"port":"10085","outboundTag":"api"}]}})",
           via("api", "routing.rules[0]")},
          // A text names each of the tags that commas part.
          {routed("{" + door + "}", R"({"inboundTag":"other,api-in","outboundTag":"api"})"), through("api", 1)},
          // A text names each of the tags that commas part, and the tags are compared without their blanks.
          {routed(R"({"tag":" b","protocol":"vless"})", R"({"inboundTag":"a, b","outboundTag":"api"})"),
           through("api", 1)},
          {routed("{" + door + "}", R"({"inboundTag":"api-in","outboundTag":" m"})"), through("metrics", 1)},
          // A balancer sends to the outbounds whose tags begin with one of its selectors, or else to its fallback:
          // another text that names the API, wherever it stands.
          {routed("{" + door + "}", R"({"inboundTag":["api-in"],"balancerTag":"b"})",
                  R"({"tag":"b","selector":["proxy","ap"]})"),
           via("api", "routing.balancers[0].selector[1]")},
          {routed("{" + door + R"(,"listen":"127.0.0.1"})", R"({"inboundTag":["api-in"],"balancerTag":"b"})",
                  R"({"tag":"b","selector":"proxy","fallbackTag":"m"})"),
           via("metrics", "routing.balancers[0].fallbackTag")},
          // The older form of the rules, and an outbound that dials through another.
          {reached(R"("routing":{"settings":{"rules":[{"inboundTag":["api-in"],"outboundTag":"api"}]}})"),
           through("api", 1)},
          {reached(R"("outbounds":[{"tag":"out","protocol":"freedom","proxySettings":{"tag":"api"}}],)"
                   R"("routing":{"rules":[{"inboundTag":["api-in"],"outboundTag":"out"}]})"),
           via("api", "outbounds[0].proxySettings.tag")},
          {reached(R"("outbounds":[{"tag":"out","streamSettings":{"sockopt":{"dialerProxy":"api"}}}])"),
           via("api", "outbounds[0].streamSettings.sockopt.dialerProxy")},
          // Inbounds have tags of their own, which never name an outbound: the documented way to the API.
          {R"({"api":{"tag":"api","services":["StatsService"]},"stats":{},)"
           R"("inbounds":[{"tag":"api","listen":"127.0.0.1","port":10085,"protocol":"dokodemo-door"}],)"
           R"("routing":{"rules":[{"type":"field","inboundTag":["api"],"outboundTag":"api"}]}})",
           ""},
          // A tag that names no inbound may name what else the core takes in: the connections of a reverse bridge,
          // which come from the portal's side.
          {R"({"api":{"tag":"api","services":["StatsService"]},"reverse":{"bridges":[{"tag":"r","domain":"r.example"}]},)"
           R"("inbounds":[{"tag":"api","listen":"127.0.0.1","port":10085,"protocol":"dokodemo-door"}],)"
           R"("routing":{"settings":{"rules":[{"inboundTag":["api","r"],"outboundTag":"api"}]}}})",
           via("api", "routing.settings.rules[0].inboundTag")},
          // Xray trims no tag, so " " is a tag of its own, which the list "socks, " names, and the API's too.
          {R"({"api":{"tag":" ","services":["StatsService"]},"inbounds":[{"tag":"in","listen":"0.0.0.0"}],)"
           R"("routing":{"rules":[{"inboundTag":["in"],"outboundTag":" "}]}})",
           through("api", 0)},
          {routed(R"({"tag":" ","protocol":"vless"})", R"({"inboundTag":"socks, ","outboundTag":"api"})"),
           through("api", 1)},
          // What routing sends elsewhere stays where it is.
          {routed(R"({"tag":"api-in","protocol":"vless"})", R"({"inboundTag":["api-in"],"outboundTag":"out"})"), ""},
          {routed("{" + door + "}", R"({"inboundTag":["api-in"],"balancerTag":"b"})",
                  R"({"tag":"b","selector":["proxy"],"fallbackTag":"direct"})"),
           ""},
      });
}

// Every setting here names a file or a folder, as the cores document them, or keeps files by default where the service
// cannot see. The refusal comes from the check, before any file is opened or any core starts.
TEST_CASE("no text of a configuration may lead a core out of its stage, whatever its setting") {
  const auto path = [](std::string_view setting) { return "содержит недопустимый путь " + std::string(setting); };
  const auto forbidden = [](std::string_view setting) { return "содержит запрещённый " + std::string(setting); };
  const auto unset = [](std::string_view setting) {
    return "не задаёт путь " + std::string(setting) + " внутри staging";
  };
  check_configs(
      CoreEngine::sing_box,
      {
          {R"({"endpoints":[{"type":"tailscale","state_directory":"C:\\Windows\\System32\\x"}]})",
           path("endpoints[0].state_directory")},
          {R"({"endpoints":[{"type":"tailscale","taildrop_directory":"C:\\Windows\\Tasks"}]})",
           path("endpoints[0].taildrop_directory")},
          {R"({"outbounds":[{"type":"ssh","private_key_path":"C:\\Windows\\System32\\config\\SAM"}]})",
           path("outbounds[0].private_key_path")},
          {R"({"certificate":{"certificate_path":["C:/certs/a.pem"]}})", path("certificate.certificate_path[0]")},
          {R"({"certificate":{"certificate_directory_path":["\\\\host\\share"]}})",
           path("certificate.certificate_directory_path[0]")},
          {R"({"dns":{"servers":[{"type":"hosts","path":["C:\\Users\\other\\hosts"]}]}})",
           path("dns.servers[0].path[0]")},
          {R"({"outbounds":[{"type":"tor","data_directory":"tor","executable_path":"D:tor.exe"}]})",
           path("outbounds[0].executable_path")},
          {R"({"outbounds":[{"type":"tor","torrc":{"GeoIPFile":"\\\\?\\C:\\geoip"}}]})",
           path("outbounds[0].torrc.GeoIPFile")},
          {R"({"outbounds":[{"type":"tor"}]})", unset("outbounds[0].data_directory")},
          {R"({"inbounds":[{"type":"vless","tls":{"acme":{"domain":["a.example"]}}}]})",
           unset("inbounds[0].tls.acme.data_directory")},
          {R"({"certificate_providers":[{"type":"acme","tag":"a","domain":["a.example"]}]})",
           unset("certificate_providers[0].data_directory")},
          {R"({"certificate_providers":[{"type":"cloudflare-origin-ca","domain":["a.example"],"api_token":"t"}]})",
           unset("certificate_providers[0].data_directory")},
          {R"({"services":[{"type":"ccm","usages_path":"u.json"}]})", unset("services[0].credential_path")},
          {R"({"services":[{"type":"derp","config_path":"/var/derper.key"}]})", path("services[0].config_path")},
          {R"({"services":[{"type":"derp","config_path":"\\\\.\\C:\\derp.key"}]})", path("services[0].config_path")},
          {R"({"route":{"geoip":{"path":"rules/../../geoip.db"}}})", path("route.geoip.path")},
          {R"({"inbounds":[{"type":"hysteria2","masquerade":"file:///C:/www"}]})", path("inbounds[0].masquerade")},
          {R"({"inbounds":[{"type":"hysteria2","masquerade":{"type":"file","directory":" .. "}}]})",
           path("inbounds[0].masquerade.directory")},
          {R"({"a":{"b":[{"what ever":"\u002FWindows"}]}})", path("a.b[0].what ever")},
          {R"({"route":{"rules":[{"process_path":["C:\\x.exe"],"domain_suffix":"C:\\x"}]}})",
           path("route.rules[0].domain_suffix")},
          {R"({"dns":{"servers":[{"type":"https","type":"hosts","path":"C:/hosts"}]}})", repeated_key},
          // A device name leads to the device from any folder.
          {R"({"log":{"output":"NUL"}})", path("log.output")},
          {R"({"outbounds":[{"type":"ssh","private_key_path":"keys/Com1.pem"}]})",
           path("outbounds[0].private_key_path")},
          {R"({"outbounds":[{"type":"ssh","private_key_path":"LPT\u00b2.pem"}]})",
           path("outbounds[0].private_key_path")},
          {R"({"outbounds":[{"type":"ssh","private_key_path":"keys/con/id"}]})", path("outbounds[0].private_key_path")},
          {R"({"log":{"output":"console.log"},"outbounds":[{"type":"ssh","private_key_path":"com10/lpt0.pem"}]})", ""},
          // A file's setting names a file even where its text looks like a URL: Windows judges only "com1".
          {R"({"outbounds":[{"type":"ssh","private_key_path":"ab://com1"}]})", path("outbounds[0].private_key_path")},
          {R"({"endpoints":[{"type":"tailscale","state_directory":"ab://nul"}]})",
           path("endpoints[0].state_directory")},
          {R"({"outbounds":[{"type":"tor","data_directory":"ab://nul"}]})", path("outbounds[0].data_directory")},
          {R"({"dns":{"servers":[{"type":"hosts","path":["ab://con"]}]}})", path("dns.servers[0].path[0]")},
          // Windows drops the blanks that end a name, not those that begin it.
          {R"({"outbounds":[{"type":"ssh","private_key_path":"keys/ con.pem"}]})", ""},
          // A host, a URL and a tag are no paths.
          {R"({"outbounds":[{"type":"vless","tag":"nul","server":"con.example.com"}],)"
           R"("route":{"rule_set":[{"type":"remote","tag":"aux","url":"https://aux.example.net/con/a.srs"}]}})",
           ""},
          // The core expands the environment's variables in some of its paths.
          {R"({"outbounds":[{"type":"ssh","private_key_path":"$SystemRoot/System32/config/SAM"}]})",
           path("outbounds[0].private_key_path")},
          {R"({"outbounds":[{"type":"tor","data_directory":"${ProgramData}\\tor"}]})",
           path("outbounds[0].data_directory")},
          // ... and nowhere else.
          {R"({"inbounds":[{"type":"socks","users":[{"username":"$admin","password":"$Secret"}]}]})", ""},
          // Tor is a program that the core starts, with arguments and options in a syntax of its own.
          {R"({"outbounds":[{"type":"tor","data_directory":"tor","executable_path":"geoip.dat"}]})",
           forbidden("outbounds[0].executable_path")},
          {R"({"outbounds":[{"type":"tor","data_directory":"tor","extra_args":["--Log","notice file C:\\x.log"]}]})",
           forbidden("outbounds[0].extra_args")},
          {R"({"outbounds":[{"torrc":{"ClientTransportPlugin":"obfs4 exec C:\\x"},"type":"tor","data_directory":"t"}]})",
           forbidden("outbounds[0].torrc")},
      });
  check_configs(
      CoreEngine::mihomo,
      {
          {R"({"rule-providers":{"r":{"type":"http","url":"https://a","path":"C:\\Users\\other\\r.yaml"}}})",
           path("rule-providers.r.path")},
          {R"({"proxy-providers":{"p":{"type":"file","path":"/Users/other/p.yaml"}}})", path("proxy-providers.p.path")},
          {R"({"proxies":[{"name":"s","type":"ssh","private-key":"C:\\Users\\other\\.ssh\\id"}]})",
           path("proxies[0].private-key")},
          {R"({"tls":{"certificate":"../../server.crt"}})", path("tls.certificate")},
          // A provider's name is the user's, and says nothing of what the provider holds.
          {R"({"rule-providers":{"ws-opts":{"type":"http","url":"https://a","path":"C:\\Users\\other\\r.yaml"}}})",
           path("rule-providers.ws-opts.path")},
          {R"({"proxy-providers":{"plugin-opts":{"type":"file","path":"/Users/other/p.yaml"}}})",
           path("proxy-providers.plugin-opts.path")},
          {R"({"rule-providers":{"r":{"type":"http","url":"https://a","path":"rules/lpt9.yaml"}}})",
           path("rule-providers.r.path")},
          {R"({"rule-providers":{"headers":{"type":"http","url":"https://a","path":"C:\\Users\\other\\r.yaml"}}})",
           path("rule-providers.headers.path")},
          {R"({"proxy-providers":{"p":{"type":"http","url":"https://a","path":"nul"}}})",
           path("proxy-providers.p.path")},
          {R"({"tls":{"certificate":"ab://nul"}})", path("tls.certificate")},
          {R"({"proxies":[{"name":"h","type":"tuic","server":"a","ca":"com1"}]})", path("proxies[0].ca")},
          {R"({"listeners":[{"name":"in","type":"anytls","port":1,"client-auth-cert":"com1"}]})",
           path("listeners[0].client-auth-cert")},
          {R"({"tls":{"client-auth-cert":"nul"}})", path("tls.client-auth-cert")},
          {R"({"proxies":[{"name":"s","type":"ssh","private-key":"ab://com1"}]})", path("proxies[0].private-key")},
          // A proxy's keys are read with "_" for "-" too.
          {R"({"proxies":[{"name":"s","type":"ssh","private_key":"com1"}]})", path("proxies[0].private_key")},
          {R"({"proxies":[{"name":"w","type":"wireguard","private_key":"/k=","pre_shared_key":"/s="}]})", ""},
          {R"({"proxy-providers":{"p":{"type":"http","url":"https://a","path":"ab://nul"}}})",
           path("proxy-providers.p.path")},
          {R"({"proxies":[{"name":"aux","type":"ss","server":"con.example.com"}],)"
           R"("proxy-providers":{"p":{"type":"http","url":"https://example.com/sub/con/x","path":"p.yaml"}}})",
           ""},
      });
  check_configs(
      CoreEngine::xray,
      {
          {R"({"inbounds":[{"listen":"/run/xray.sock"}]})", path("inbounds[0].listen")},
          {R"({"inbounds":[{"settings":{"fallbacks":[{"path":"/ws","dest":"\\\\.\\pipe\\x"}]}}]})",
           path("inbounds[0].settings.fallbacks[0].dest")},
          {R"({"routing":{"rules":[{"domain":["ext:..\\..\\x.dat:tag"]}]}})", path("routing.rules[0].domain[0]")},
          {R"({"dns":{"hosts":{"ext:/x.dat:tag":"127.0.0.1"}}})", path("dns.hosts.ext:/x.dat:tag")},
          {R"({"routing":{"rules":[{"domain":["ext-domain:../other/xray-tun.json:tag"]}]}})",
           path("routing.rules[0].domain[0]")},
          {R"({"routing":{"rules":[{"domain":["ext-domain:nul:tag"]}]}})", path("routing.rules[0].domain[0]")},
          {R"({"routing":{"rules":[{"ip":["ext-ip:C:\\x.dat:tag"]}]}})", path("routing.rules[0].ip[0]")},
          {R"({"dns":{"hosts":{"ext-domain:/x.dat:tag":"127.0.0.1"}}})", path("dns.hosts.ext-domain:/x.dat:tag")},
          {R"({"routing":{"rules":[{"domain":["ext-domain:geosite.dat:cn"],"ip":["ext-ip:geoip.dat:ru"]}]}})", ""},
          {R"({"routing":{"rules":[{"domain":["ext:PRN.dat:tag"]}]}})", path("routing.rules[0].domain[0]")},
          {R"({"routing":{"rules":[{"domain":["ext:ab://nul:tag"]}]}})", path("routing.rules[0].domain[0]")},
          {R"({"outbounds":[{"tag":"con","protocol":"vless","settings":{"address":"aux.example.org"}}]})", ""},
      });
}

// These settings may name only a file of the stage's own folder, by a bare name. One rule judges each, so that every
// value that breaks it is told the same.
TEST_CASE("a setting that may hold only a bare file name is judged by that rule alone, whatever the value") {
  struct Setting {
    CoreEngine engine;
    std::string_view shape;  // of a configuration, with {} for the value
    std::string message;
  };
  const Setting settings[] = {
      {CoreEngine::sing_box, R"({{"log":{{"output":{}}}}})", "содержит недопустимый путь log.output"},
      {CoreEngine::sing_box, R"({{"experimental":{{"cache_file":{{"path":{}}}}}}})",
       "содержит недопустимый путь cache_file"},
      {CoreEngine::xray, R"({{"log":{{"error":{}}}}})", "содержит недопустимый путь log"},
      {CoreEngine::xray, R"({{"log":{{"access":{}}}}})", "содержит недопустимый путь log"},
      {CoreEngine::sing_box, R"({{"outbounds":[{{"tls":{{"key_path":{}}}}}]}})", file_path},
      {CoreEngine::xray, R"({{"certificates":[{{"keyFile":{}}}]}})", file_path},
  };
  for (const Setting& setting : settings) {
    for (const std::string_view value :
         {R"("logs/a.log")", R"("NUL")", R"("C:\\x")", R"("aux .db")", R"("..")", R"(" \\\\?\\C:\\x ")"}) {
      const std::string config = fmt::format(fmt::runtime(setting.shape), value);
      CAPTURE(config);
      CHECK(error_of(check_core_config(setting.engine, config)) == "конфиг Windows TUN " + setting.message);
    }
    CHECK(error_of(check_core_config(setting.engine, fmt::format(fmt::runtime(setting.shape), R"(" a.log ")"))) == "");
  }
  // The core expands the environment's variables in the paths of its own settings too.
  CHECK(error_of(check_core_config(CoreEngine::sing_box, R"({"log":{"output":"$TEMP"}})")) ==
        "конфиг Windows TUN содержит недопустимый путь log.output");
}

// What configurations hold in the shape of a path, but name no file: URL paths, regular expressions, the programs that
// rules match, Base64 keys and passwords, inline keys, ports, CIDRs, and names of files that stay in the stage.
TEST_CASE("a configuration that names no place outside its stage passes") {
  check_configs(CoreEngine::sing_box, {{R"({
    "log": {"level": "info", "output": "box.log"},
    "dns": {"servers": ["https://1.1.1.1/dns-query", {"type": "https", "server": "1.1.1.1", "path": "/dns-query"},
                        {"type": "tls", "server": "8.8.8.8"}, {"type": "hosts", "path": ["hosts.txt"]}],
            "rules": [{"domain_regex": ["\\.cn$"], "server": "local"}]},
    "inbounds": [{"type": "tun", "interface_name": "tun0", "address": ["172.19.0.1/30", "fdfe::1/126"]}],
    "endpoints": [{"type": "tailscale", "state_directory": "ts/state"}, {"type": "wireguard",
                   "private_key": "/mD5vFw0=", "peers": [{"public_key": "/pk=", "pre_shared_key": "/ps="}]}],
    "outbounds": [
      {"type": "vless", "server": "a.example", "transport": {"type": "ws", "path": "/ws?ed=2048",
                                                            "headers": {"Host": "/a"}},
       "tls": {"server_name": "a.example", "reality": {"public_key": "/x"}, "certificate": ["/line"]}},
      {"type": "shadowsocks", "method": "2022-blake3-aes-128-gcm", "password": "/Xy+Zw=="},
      {"type": "snell", "psk": "/k", "userkey": "/u"}, {"type": "hysteria", "obfs": "/o"},
      {"type": "ssh", "private_key": ["-----BEGIN"], "private_key_passphrase": "/p"},
      {"type": "tor", "data_directory": "tor", "extra_args": [], "torrc": {}},
      {"type": "http", "path": "/proxy"}],
    "route": {"rules": [{"domain_suffix": [".ru"], "ip_cidr": ["10.0.0.0/8", "fd00::/8"], "port_range": [":3000"],
                         "process_path": ["C:\\Games\\game.exe"], "rule_set": ["geosite-cn"]}],
              "rule_set": [{"type": "remote", "tag": "geosite-cn", "url": "https://a.example/geosite-cn.srs"}]},
    "experimental": {"cache_file": {"enabled": true, "path": "cache.db"},
                     "clash_api": {"external_controller": "127.0.0.1:9090", "secret": "/s"}}})",
                                        ""}});
  check_configs(CoreEngine::mihomo, {{R"({
    "mixed-port": 7890, "external-controller": "127.0.0.1:9090", "secret": "/s", "external-doh-server": "/dns-query", "authentication": ["c:/p"],
    "dns": {"nameserver": ["https://1.1.1.1/dns-query", "tls://8.8.8.8"], "fake-ip-filter": ["+.lan", "*.local"]},
    "tun": {"device": "tun0", "inet4-address": ["172.19.0.1/30"], "dns-hijack": ["any:53"]},
    "proxies": [{"name": "a", "type": "vmess", "network": "ws", "ws-opts": {"path": "/ws", "headers": {"Host": "a"}}},
                {"name": "w", "type": "wireguard", "private-key": "/k=", "public-key": "/p=", "pre-shared-key": "/s="},
                {"name": "s", "type": "ss", "password": "/x+y==", "plugin-opts": {"mode": "websocket", "path": "/"}},
                {"name": "n", "type": "snell", "psk": "/k"}, {"name": "h", "type": "hysteria", "obfs": "/o"}],
    "proxy-groups": [{"name": "g", "type": "select", "filter": "\\d+", "proxies": ["a"]}],
    "rule-providers": {"cn": {"type": "http", "url": "https://a.example/cn.yaml", "path": "./rules/cn.yaml"}},
    "rules": ["DOMAIN-SUFFIX,ru,DIRECT", "PROCESS-PATH,C:\\Games\\g.exe,DIRECT", "GEOSITE,cn,a", "MATCH,a"]})",
                                      ""}});
  check_configs(CoreEngine::xray, {{R"({
    "log": {"loglevel": "warning", "access": "none"},
    "inbounds": [{"protocol": "tun", "settings": {"name": "tun0", "gateway": ["172.19.0.1/30"]}}],
    "outbounds": [
      {"protocol": "vless", "streamSettings": {"network": "ws", "wsSettings": {"path": "/ws"}, "security": "reality",
                                               "realitySettings": {"publicKey": "/x", "spiderX": "/"}}},
      {"protocol": "wireguard", "settings": {"secretKey": "/s=", "peers": [{"publicKey": "/p="}]}},
      {"protocol": "socks", "settings": {"servers": [{"users": [{"user": "u", "pass": "/p"}]}]}}],
    "routing": {"rules": [{"domain": ["geosite:cn", "regexp:\\.ru$", "ext:geosite.dat:cn"],
                           "ip": ["geoip:private", "::/0"], "outboundTag": "direct"}]},
    "dns": {"servers": ["https://1.1.1.1/dns-query", "localhost"]}})",
                                    ""}});
}

TEST_CASE("the rule files of a configuration are found where they stand, up to a number") {
  const std::string config = R"({"rule-providers":{"a":{"type":"file","path":"C:\\r\\a.yaml"},
      "b":{"type":"File","path":"./rules/b.yaml"},"c":{"type":"http","path":"c.yaml"}}})";
  const auto files = MUST(check_core_config(CoreEngine::mihomo, config));
  REQUIRE(files.size() == 1);
  CHECK(files[0].path == R"(C:\r\a.yaml)");
  CHECK(config.substr(files[0].span.offset, files[0].span.length) == R"("C:\\r\\a.yaml")");
  // The client opens a file that lies outside the stage, and "ab://nul" is the device NUL to Windows.
  CHECK(paths_of(MUST(
            check_core_config(CoreEngine::mihomo, R"({"rule-providers":{"d":{"type":"file","path":"ab://nul"}}})"))) ==
        std::vector<std::string>{"ab://nul"});

  std::string many = R"({"route":{"rule_set":[)";
  for (std::size_t index = 0; index <= max_rule_files; ++index) {
    many += fmt::format(R"({}{{"type":"local","path":"C:/r/{}.srs"}})", index ? "," : "", index);
  }
  CHECK(error_of(check_core_config(CoreEngine::sing_box, many + "]}}")) == "слишком много файлов правил Windows TUN");
}
