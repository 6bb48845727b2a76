#include "service/protocol/messages.hpp"

#include "common/base/text.hpp"
#include "common/json/value.hpp"
#include "tests/unit/service/protocol/samples.hpp"

using namespace protocol;
using Texts = std::initializer_list<std::pair<std::string, std::string>>;

namespace {

// $F stands for a file, $R for a run, $B for a barrier, $I for a SAT identity and $D for a driver bundle.
Result<ServiceRequest> parse(std::string body) {
  for (const auto& [mark, text] : Texts{{"$D", R"({"manifest":$F,"signature":"","files_dir":""})"},
                                        {"$F", R"({"size":1,"sha256":"","file_name":"","path":""})"},
                                        {"$R", R"([35,"",1,2,"","","","","","",3,4,""])"},
                                        {"$B", R"([35,"",1])"},
                                        {"$I", R"(["",1,2,3,4,5,6])"}}) {
    body = base::replace_all(body, mark, text);
  }
  return parse_service_request(body);
}

template <class Request>
Request parse_as(std::string body) {
  return std::get<Request>(MUST(parse(std::move(body))));
}

struct Shape {
  std::string type, title, keys, shortest;  // `shortest` is the array form's least payload after the protocol
};

const Shape shapes[] = {
    {"hello", "::Hello"},
    {"start", "StartRequest", "run_id engine core config extra_files transition route_proof", R"("","xray",$F,$F)"},
    {"stop", "::Stop", "run", "$R"},
    {"begin_transition", "BeginTransitionRequest", "owner_generation", "18446744073709551615"},
    {"verify_transition", "::VerifyTransition", "barrier", "$B"},
    {"release_transition", "::ReleaseTransition", "barrier run", "$B,$R"},
    {"abort_transition", "::AbortTransition", "barrier", "$B"},
    {"stop_for_transition", "::StopForTransition", "run barrier", "$R,$B"},
    {"sat_status", "::SatStatus"},
    {"sat_open", "SatOpenRequest", "identity sidecar wintun bridge_min_version bridge_max_version deadline_unix_millis",
     "$I,$F,$F,9,3,0"},
    {"sat_stop", "SatStopRequest", "identity reason deadline_unix_millis", R"($I,{"recovery":{}},0)"},
    {"zapret_start", "ZapretStartRequest",
     "lane manifest signature files_dir strategy discord_strategy interface_index exclude games custom lists "
     "games_strategy",
     R"(7,$F,"","","",null,null,[])"},
    {"zapret_stop", "::ZapretStop"},
    {"zapret_status", "::ZapretStatus"},
    {"kill_switch_arm", "KillSwitchArmRequest", "lane tun_interface helpers tailnet", "3"},
    {"kill_switch_gaming_apps", "KillSwitchGamingAppsRequest", "lane apps", "3"},
    {"kill_switch_disarm", "::KillSwitchDisarm"},
    {"kill_switch_status", "::KillSwitchStatus"},
    {"system_tuning_apply", "::SystemTuningApply"},
    {"system_tuning_restore", "::SystemTuningRestore"},
    {"network_priority_apply", "NetworkPriorityApplyRequest",
     "relay_port_ranges direct_port_ranges mark mark_discord upload_limit_bits_per_second game_tcp_port_ranges",
     R"([[1,2],{"end":1,"start":5}],[],true,false,null,[])"},
    {"network_priority_restore", "::NetworkPriorityRestore"},
    {"console_share_apply", "::ConsoleShareApply", "lane capture", R"(13,["0.0.0.0",1,"","",$D])"},
    {"console_share_restore", "::ConsoleShareRestore"},
    {"console_share_status", "::ConsoleShareStatus"},
    {"game_attach_apply", "::GameAttachApply", "lane attach", R"(1,["255.255.255.255",[1],1,"","",$D])"},
    {"game_attach_restore", "::GameAttachRestore", "socks_port"},
    {"game_attach_status", "::GameAttachStatus"},
    {"net_usage_poll", "NetUsagePollRequest", "exclude"},
    {"net_usage_stop", "::NetUsageStop"},
    {"router_game_marks_apply", "::RouterGameMarksApply", "lane names", "1,[]"},
    {"router_game_marks_restore", "::RouterGameMarksRestore"},
    {"router_game_marks_status", "::RouterGameMarksStatus"},
    {"prepare_uninstall", "::PrepareUninstall"},
};

std::string choice_of(const std::vector<std::string_view>& names) {
  return (names.size() > 2 ? "one of `" : "`") + base::join(names, names.size() > 2 ? "`, `" : "` or `") + "`";
}

}  // namespace

TEST_CASE("every request has the type, name, keys and shortest form that its client knows") {
  std::vector<std::string_view> types;
  for (const Shape& shape : shapes) {
    CAPTURE(shape.type);
    const std::string payload = shape.shortest.empty() ? "35" : "35," + shape.shortest;
    CHECK(MUST(parse(fmt::format(R"(["{}",{}])", shape.type, payload))).index() == types.size());
    types.push_back(shape.type);

    const std::string all_keys = "protocol " + shape.keys;
    const auto keys = base::split(base::trim(all_keys), ' ');
    CHECK(error_of(parse(fmt::format(R"({{"x":0,"type":"{}"}})", shape.type))) ==
          "unknown field `x`, expected " + choice_of(keys));
    CHECK(error_of(parse(fmt::format(R"(["{}"])", shape.type))) ==
          fmt::format("invalid length 0, expected struct {}{} with {} element{}",
                      shape.title.starts_with("::") ? "variant ServiceRequest" : "", shape.title, keys.size(),
                      keys.size() == 1 ? "" : "s"));
  }
  CHECK(error_of(parse(R"({"type":"Hello",)")) ==
        "unknown variant `Hello`, expected " + choice_of(types) + " at line 1 column 15");
}

TEST_CASE("envelope faults come first and have a position; payload faults have none") {
  const std::string attach = R"(["game_attach_apply",35,1,[)";
  const std::string ports = R"(["console_share_apply",35,1,["1.2.3.4",1,"","",$D,[)";
  for (const auto& [body, fault] : Texts{
           {"{\"protocol\":35,\"typ\\u0065\":\"hello\"} \n", ""},
           {"5", "invalid type: integer `5`, expected internally tagged enum ServiceRequest at line 1 column 1"},
           {"[]", "missing field `type` at line 1 column 2"},
           {R"({"protocol":35})", "missing field `type` at line 1 column 15"},
           {R"({"type":"hello","type":"hello"})", "duplicate field `type` at line 1 column 22"},
           {"[0,35]", "invalid type: integer `0`, expected variant identifier at line 1 column 2"},
           {R"({"a":x,"type":"Hello"})", "expected value at line 1 column 6"},
           {R"({"type":"hello","x":0,})", "trailing comma at line 1 column 23"},
           {R"(["hello",35]x)", "trailing characters at line 1 column 13"},
           {R"({"type":"hello"}x)", "missing field `protocol`"},
           {R"(["hello",70000])", "invalid value: integer `70000`, expected u16"},
           {R"(["hello",35,36])", "invalid length 2, expected 1 element in sequence"},
           {R"(["hello",)" + std::string(127, '['), "recursion limit exceeded at line 1 column 136"},
           {R"(["stop",35,{"type":"stop"}])",
            "unknown field `type`, expected one of `protocol`, `run_id`, `supervisor_pid`, `supervisor_started_at`, "
            "`supervisor_name`, `supervisor_path`, `owner_sid`, `cleanup_path`, `liveness_path`, `secure_log`, "
            "`core_pid`, `core_started_at`, `core_name`"},
           {R"(["start",35,"","Xray"])", "unknown variant `Xray`, expected one of `sing-box`, `mihomo`, `xray`"},
           {R"(["start",35,"","xray",$F,$F,null])", "invalid type: null, expected a sequence"},
           {R"(["zapret_start",35,7,$F,"","",""])",
            "invalid length 7, expected struct ZapretStartRequest with 13 elements"},
           {attach + R"("192.168.001.5"]])", "invalid IPv4 address syntax"},
           {attach + R"("::1"]])", "invalid IPv4 address syntax"},
           {attach + "1]]", "invalid type: integer `1`, expected IPv4 address"},
           {ports + "{}]]]", "invalid type: map, expected a tuple of size 2"},
           {ports + "[1]]]]", "invalid length 1, expected a tuple of size 2"},
           {ports + "[1,2,3]]]]", "invalid length 3, expected 2 elements in sequence"},
       }) {
    CHECK(error_of(parse(body)) == fault);
  }
}

TEST_CASE("nested payloads land in their members, with their defaults") {
  const auto share = parse_as<ConsoleShareApplyRequest>(R"({"type":"console_share_apply","protocol":35,"lane":13,
      "capture":{"scope":"192.168.137.1","socks_port":1080,"username":"u","password":"p","driver":$D,
                 "phone_targets":{"excluded":[[0,4294967295]],"ports":[[1,2]]}}})");
  CHECK(share.capture.scope.address.text() == "192.168.137.1");
  CHECK(share.capture.region_lock);
  CHECK(share.capture.phone_targets == ConsolePhoneTargets{std::nullopt, {{0, 4294967295}}, {{1, 2}}});

  const auto zapret = parse_as<ZapretStartRequest>(R"(["zapret_start",35,7,$F,"","","",null,4,[],true,
      [{"id":"c","chains":[[],["--a","--b"]]}],[{"id":"l","domains":["d"],"strategy":"c"}]])");
  CHECK(zapret.custom == std::vector<CustomStrategy>{{"c", {{}, {"--a", "--b"}}}});
  CHECK(zapret.lists == std::vector<UserList>{{"l", {"d"}, "c"}});
}

TEST_CASE("the exact form of a start request does not depend on how the client spelled it") {
  const std::string start =
      R"({"protocol":35,"run_id":"r","engine":"sing-box","core":{"path":"C:\\я/\u001f","file_name":"n",)"
      R"("sha256":"h","size":0},"config":{"path":"","file_name":"","sha256":"","size":1},"extra_files":[])";
  auto request = parse_as<StartRequest>(R"({"config":$F, "transition":null, "core":["C:\u005c\u044f\/\u001F","n","h",0],
      "engine":{"sing-box":{}}, "run_id":"r", "type":"start", "protocol":35})");
  CHECK(exact_start_request_json(request) == start + "}");

  request.transition = TransitionBarrier{35, "t", 9};
  request.route_proof = TunRouteProof{"i", "4", "6"};
  CHECK(exact_start_request_json(request) ==
        start + R"(,"transition":{"protocol":35,"transition_id":"t","owner_generation":9},)"
                R"("route_proof":{"interface_name":"i","ipv4_cidr":"4","ipv6_cidr":"6"}})");
}

TEST_CASE("answers begin with their type, and write an absent value as null or not at all") {
  for (
      const auto& [response, text] : std::initializer_list<std::pair<ServiceResponse, std::string>>{
          {HelloResponse{7}, R"({"type":"hello","protocol":7,"active":null})"},
          {StoppedResponse{}, R"({"type":"stopped"})"},
          {ErrorResponse{"я\"\n"}, R"({"type":"error","message":"я\"\n"})"},
          {ZapretResponse{},
           R"({"type":"zapret","status":{"lane":0,"running":false,"pid":null,"strategy":null,"manifest_sha256":null,"exit":null}})"},
          {KillSwitchResponse{},
           R"({"type":"kill_switch","status":{"lane":0,"armed":false,"tun_interface":null,"cores":0,"helpers":0,"gaming_apps":0}})"},
          {NetUsageResponse{}, R"({"type":"net_usage","status":{"running":false,"windows":0,"window_millis":0}})"},
          {NetUsageResponse{{true, 1, 2, {{"a.exe", std::nullopt, 3, 4}}}},
           R"({"type":"net_usage","status":{"running":true,"windows":1,"window_millis":2,"apps":[{"image":"a.exe","up_bits_per_second":3,"down_bits_per_second":4}]}})"},
          {SystemTuningResponse{{.wifi_power = true, .service_run = 18446744073709551615U}},
           R"({"type":"system_tuning","status":{"multimedia":false,"wifi_scan":false,"wifi_streaming":false,"wifi_power":true,"usb_power":false,"plan_activations":0,"service_run":18446744073709551615}})"},
          {NetworkPriorityResponse{},
           R"({"type":"network_priority","status":{"marked_relays":0,"marked_direct":0,"marked_discord":0,"delivery_optimization":false,"upload_limit_bits_per_second":0,"exempt_game_tcp":0,"stale_policies":0,"stale_upload_limit":false,"holding":false,"retries_exhausted":false,"retry_after_secs":0,"pending":false}})"},
          {ConsoleShareResponse{},
           R"({"type":"console_share","status":{"lane":0,"applied":false,"flows":0,"uplink":0,"downlink":0,"dropped":0,"ended_unanswered":0,"ended_unanswered_destinations":0,"answered_links":0,"stop_reason":"","nat_copies_seen":false}})"},
          {GameAttachResponse{},
           R"({"type":"game_attach","status":{"lane":0,"applied":false,"flows":0,"uplink":0,"downlink":0,"dropped":0,"region_rejected":0,"left_direct":0,"direct_now":0,"stop_reason":""}})"},
          {RouterGameMarksResponse{},
           R"({"type":"router_game_marks","status":{"lane":0,"applied":0,"pending":false,"error":"","synced":false}})"},
          {SatStatusResponse{SatRun{.phase = SatRunPhase::rolling_back, .adapter_luid = 0}},
           R"({"type":"sat_status","active":{"protocol":0,"identity":{"session_id":"","app_pid":0,"app_started_at":0,"sidecar_pid":0,"sidecar_started_at":0,"operation_generation":0,"network_generation":0},"phase":"rolling_back","adapter_luid":0}})"},
      }) {
    CHECK(serialize_service_response(response) == text);
  }
}

TEST_CASE("every answer is written with the type that its client knows") {
  const auto types = []<std::size_t... Index>(std::index_sequence<Index...>) {
    const auto type_of = [](const ServiceResponse& response) {
      return std::string(*MUST(json::parse(serialize_service_response(response)))["type"].as_string());
    };
    return std::vector<std::string>{type_of(ServiceResponse(std::in_place_index<Index>))...};
  }(std::make_index_sequence<std::variant_size_v<ServiceResponse>>());
  CHECK(base::join(types, " ") ==
        "hello started start_runtime_stopped stopped transition_begun transition_verified transition_released "
        "transition_release_retained transition_release_runtime_stopped transition_aborted transition_stopped "
        "sat_opened sat_status sat_stopped zapret kill_switch system_tuning network_priority console_share "
        "game_attach uninstall_prepared net_usage router_game_marks error");
}
