#include "common/json/codec.hpp"
#include "service/foundation/folders.hpp"
#include "service/sat/journal_file.hpp"
#include "service/sat/recovery.hpp"
#include "tests/support/scratch.hpp"

using namespace sat;
using Phase = SatJournalPhase;
using Step = SatJournalStep;

namespace {

const std::string nonce(32, 'a');

std::string guid(int number) {
  return fmt::format("{:08x}-0000-0000-0000-000000000000", number);
}

JournalRecord committed() {
  const OwnedResources owned{
      .adapter = {{7, "Quenderwick SAT_1", guid(1)}},
      .wfp = {{WfpMode::fail_closed, guid(2), guid(3), {guid(4), guid(5)}, {4, 5}}},
      .addresses = {{7, "10.0.0.1/32"}, {7, "fd00::1/128"}},
      .endpoint_routes = {{8, "203.0.113.9/32", "192.168.1.1", 1, RouteKind::endpoint_escape}},
      .dns = {{{7, DnsSource::dhcp, {"1.1.1.1"}, {"a-1.example"}, "lan"}, {"10.0.0.2"}, {}}},
      .routes = {{7, "10.1.2.0/24", "0.0.0.0", 1, RouteKind::tunnel}},
      .packet_channel = {{R"(\\.\pipe\QuenderwickSat-)" + nonce, 3}},
      .default_routes = {{7, "::/0", "::", 1, RouteKind::default_route}},
  };
  return {1, 1, {"sat-" + nonce, 1, 2, 3, 4, 5, 6}, nonce + nonce, Phase::committed, std::nullopt, owned};
}

// The record of a session that has taken so many steps.
JournalRecord after_steps(int count) {
  JournalRecord record = committed();
  record.phase = static_cast<Phase>(count);
  auto& [a, b, c, d, e, f, g, h] = record.owned;
  [&](auto&... resource) { ((count-- > 0 ? void() : void(resource = {})), ...); }(a, b, c, d, e, f, g, h);
  return record;
}

template <class T>
std::string_view verdict(const JournalResult<T>& result) {
  return result ? "" : json::name_of(result.error());
}

void add_routes(JournalRecord& record, std::uint32_t count) {
  while (count > 0) record.owned.routes.push_back({7, "10.9.0.0/16", "0.0.0.0", count--, RouteKind::tunnel});
}

}  // namespace

TEST_CASE("one wrong value spoils a journal record") {
  struct Row {
    void (*change)(JournalRecord&);
    std::string_view expected = "Corrupt";
  };
  const Row rows[] = {
      {[](auto&) {}, ""},
      {[](auto& r) { r.schema = 2; }},
      {[](auto& r) { r.revision = (1ULL << 53) - 1; }, ""},
      {[](auto& r) { r.revision = 1ULL << 53; }},
      {[](auto& r) { r.network_plan_sha256[0] = 'A'; }},
      {[](auto& r) { r.identity.session_id += 'a'; }},
      {[](auto& r) { r.identity.network_generation = 0; }},
      {[](auto& r) { r.owned.adapter->name = "a.b"; }},
      {[](auto& r) { r.owned.adapter->luid.reset(); }},
      {[](auto& r) { r.owned.addresses[0].prefix = "10.0.0.0/24"; }},
      {[](auto& r) { r.owned.addresses[0].prefix = "::ffff:10.0.0.1/128"; }},
      {[](auto& r) { r.owned.addresses[0] = r.owned.addresses[1]; }},
      {[](auto& r) { r.owned.addresses[0].interface_luid = 8; }},
      {[](auto& r) { r.owned.endpoint_routes[0].interface_luid = 7; }},
      {[](auto& r) { r.owned.endpoint_routes[0].interface_luid = 0; }},
      {[](auto& r) { r.owned.routes[0].destination_prefix = "0.0.0.0/0"; }},
      {[](auto& r) { r.owned.routes[0].destination_prefix = "10.1.2.3/24"; }},
      {[](auto& r) { r.owned.routes[0].kind = RouteKind::default_route; }},
      {[](auto& r) { r.owned.routes.push_back(r.owned.routes[0]); }},
      {[](auto& r) { r.owned.default_routes[0].destination_prefix = "0.0.0.0/1"; }},
      {[](auto& r) { r.owned.default_routes[0].next_hop = "::0"; }},
      {[](auto& r) { add_routes(r, 253); }, ""},
      {[](auto& r) { add_routes(r, 254); }, "TooLarge"},
      {[](auto& r) { r.owned.wfp = WfpOwnership(); }, ""},
      {[](auto& r) { r.owned.wfp->mode = WfpMode::disabled; }},
      {[](auto& r) { r.owned.wfp->sublayer_key = r.owned.wfp->provider_key; }},
      {[](auto& r) { r.owned.wfp->filter_ids = {4, 4}; }},
      {[](auto& r) { r.owned.wfp->filter_ids = {}; }},
      {[](auto& r) { r.owned.wfp->filter_ids = {}, r.phase = Phase::rolling_back; }, ""},
      {[](auto& r) { r.owned.dns->applied_servers = {"224.0.0.1"}; }},
      {[](auto& r) { r.owned.dns->applied_search_domains = {"Example.com"}; }},
      {[](auto& r) { r.owned.dns->snapshot.connection_suffix = "a..b"; }},
      {[](auto& r) { r.owned.packet_channel->expected_sidecar_pid = 4; }},
      {[](auto& r) { r.phase = Phase::rolled_back; }},
  };
  for (const Row& row : rows) {
    CAPTURE(&row - rows);
    JournalRecord record = committed();
    row.change(record);
    CHECK(verdict(validate_sat_journal_record(record)) == row.expected);
  }
}

TEST_CASE("a record owns what its phase has reached, and what its pending step is about to acquire") {
  const auto valid = [](JournalRecord record, int phase, std::optional<int> step = {}) {
    record.phase = static_cast<Phase>(phase);
    if (step) record.pending_step = static_cast<Step>(*step);
    return validate_sat_journal_record(record).has_value();
  };
  for (int step = 0; step < 8; ++step) {
    CAPTURE(step);
    const bool may_own_nothing = step == 3 || step == 5;  // endpoint routes and tunnel routes
    CHECK(valid(after_steps(step), step));
    CHECK(valid(after_steps(step), step + 1) == may_own_nothing);
    JournalRecord under_way = after_steps(step + 1);
    CHECK(!valid(under_way, step));
    CHECK(valid(under_way, step, step) == (step != 0));  // an adapter has no LUID before it exists
    if (step == 0) under_way.owned.adapter->luid.reset();
    CHECK(valid(under_way, step, step));
    CHECK(!valid(under_way, step + 1, step));
  }
}

TEST_CASE("what a session owned reads with its defaults, and nothing looser") {
  const std::string adapter = R"("name":"a","requested_guid":"g")";
  const std::string route =
      R"({"interface_luid":1,"destination_prefix":"p","next_hop":"h","metric":4294967295,"kind":)";
  const std::string snapshot = R"({"interface_luid":1,"source":"static","servers":[],"search_domains":[],)";
  const std::pair<std::string, std::string_view> cases[] = {
      {"{}", ""},
      {"[]", ""},
      {"[null,null,[],[],null,[],null,[]]", ""},
      {"[null,null,[],[],null,[],null,[],null]", "trailing characters"},
      {R"({"adapter":null,"wfp":null,"dns":null,"packet_channel":null})", ""},
      {R"({"addresses":null})", "invalid type: null, expected a sequence"},
      {R"({"adapter":{"luid":null,)" + adapter + "}}", ""},
      {R"({"adapter":{"luid":18446744073709551615,)" + adapter + "}}", ""},
      {R"({"adapter":{"luid":-1,)" + adapter + "}}", "invalid value: integer `-1`, expected u64"},
      {R"({"adapter":{"Luid":1,)" + adapter + "}}", "unknown field `Luid`"},
      {R"({"adapter":[]})", "invalid length 1, expected struct AdapterOwnership with 3 elements"},
      {R"({"routes":[)" + route + R"({"tunnel":null}}]})", ""},
      {R"({"routes":[)" + route + R"("Tunnel"}]})", "unknown variant `Tunnel`"},
      {R"({"routes":[)" + route + R"({"tunnel":0}}]})", "invalid type: integer `0`"},
      {R"({"routes":[[1,"p","h",4294967296,"tunnel"]]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"dns":{"snapshot":null,"applied_servers":[],"applied_search_domains":[]}})",
       "invalid type: null, expected struct DnsSnapshot"},
      {R"({"dns":{"snapshot":)" + snapshot +
           R"("register_addresses":true,"use_suffix_when_registering":false},"applied_servers":[],)"
           R"("applied_search_domains":[]}})",
       ""},
      {R"({"dns":{"snapshot":)" + snapshot +
           R"("use_suffix_when_registering":false},"applied_servers":[],"applied_search_domains":[]}})",
       "missing field `register_addresses`"},
  };
  for (const auto& [text, fault] : cases) {
    CAPTURE(text);
    const auto read = json::from_text<OwnedResources>(text);
    CHECK(error_of(read).starts_with(fault));
    CHECK(read.has_value() == fault.empty());
  }

  const auto owned =
      MUST(json::from_text<OwnedResources>(R"({"routes":[)" + route + R"("tunnel"}],"dns":{"snapshot":)" + snapshot +
                                           R"("register_addresses":true,)"
                                           R"("use_suffix_when_registering":false},)"
                                           R"("applied_servers":[],"applied_search_domains":[]}})"));
  CHECK((owned.routes[0].kind == RouteKind::tunnel && owned.routes[0].metric == 4'294'967'295U));
  CHECK((owned.dns->snapshot.source == DnsSource::manual && !owned.dns->snapshot.connection_suffix && !owned.adapter));
}

TEST_CASE("only a plain journal of bounded size, in a plain folder, is read") {
  const Scratch scratch;
  const Path path = scratch / "sat-journal" / "sat-network-journal.json";
  CHECK(verdict(prepare_sat_journal_dir(scratch / "Sat-Journal", "S-1-5-18")) == "InvalidInput");
  for (const char* sid : {"S-1-5", "S-1-5-021-5", "S-1-5-4294967296", "S-1-5--1"}) {
    CHECK(verdict(prepare_sat_journal_dir(path.parent(), sid)) == "InvalidInput");
  }
  put_file(path.parent(), "");
  CHECK(verdict(prepare_sat_journal_dir(path.parent(), "S-1-5-18")) == "Security");
  MUST(win::delete_file(path.parent()));
  CHECK(verdict(prepare_sat_journal_dir(path.parent(), "S-1-5-18")) == "");

  std::string longest = json::to_text(committed());
  longest.resize(65'536, ' ');
  const std::pair<std::string, std::string_view> contents[] = {
      {longest, ""}, {longest + ' ', "TooLarge"}, {"", "TooLarge"}, {json::to_text(committed()) + "{}", "Corrupt"}};
  for (const auto& [content, expected] : contents) {
    CHECK(verdict(open_sat_journal(put_file(path, content), "S-1-5-18")) == expected);
  }
}

TEST_CASE("a journal is believed only of a SAT installation") {
  const foundation::InstallMetadata plain{35,  false,         "S-1-5-18",   "tauri-updater-minisign-v1",
                                          "a", nonce + nonce, nonce + nonce};
  foundation::InstallMetadata with_sat = plain;
  with_sat.protocol = 4;
  const auto refusal = [](const auto& metadata) { return error_of(sat_recovery_pending(metadata)); };
  const std::string manual = "; manual reconciliation is required";
  CHECK(!MUST(sat_recovery_pending(std::nullopt)));

  const Path path = put_file(MUST(sat_journal_path()), json::to_text(committed()));
  CHECK(MUST(sat_recovery_pending(with_sat)));
  CHECK(refusal(plain) == "Windows SAT journal cannot be linked to a validated SAT installation" + manual);
  put_file(path, "{}");
  CHECK(refusal(with_sat) == "failed to inspect the Windows SAT recovery journal" + manual);

  JournalRecord undone = after_steps(0);
  undone.phase = Phase::rolled_back;
  put_file(path, json::to_text(undone));
  CHECK(!MUST(sat_recovery_pending(with_sat)));
  put_file(MUST(foundation::service_data_file("sat-network-journal.json")), "");
  CHECK(refusal(with_sat) == "Windows SAT found a legacy shared-root journal" + manual);
}
