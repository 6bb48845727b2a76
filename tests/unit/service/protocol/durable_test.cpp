#include "service/protocol/barrier_record.hpp"
#include "service/protocol/receipts.hpp"
#include "service/protocol/transition_filters.hpp"
#include "tests/unit/service/protocol/samples.hpp"

using namespace protocol;

namespace {

Result<DurableTransitionBarrier> barrier_in_phase(std::string_view phase) {
  return parse_durable_barrier(fmt::format("[2,\n{},[35,\"t\",1],[1,2,\"p\",\"s\"],[[\"k\"],[\"l\",7]]]", phase));
}

std::vector<TransitionFilter> filters(int count) {
  std::vector<TransitionFilter> list;
  for (int i = 0; i < count; ++i) list.push_back({fmt::format("c38d57d1-05a7-4c33-904f-7fbceee60e8{}", i)});
  return list;
}

}  // namespace

TEST_CASE("the marker and the receipts read back equal and leave out what they lack") {
  const DurableRuntime marker{1, sample_run, nonce, sample_owner};
  CHECK(MUST(parse_durable_runtime(serialize(marker))) == marker);
  CHECK(serialize(DurableRuntime{1, sample_run}).ends_with(R"("core_name":"xray.exe"}})"));

  const DurableTransitionCompletion released{1,
                                             CompletionPhase::committed,
                                             TransitionOperation::stop_for_transition,
                                             sample_barrier,
                                             sample_owner,
                                             sample_run,
                                             sample_proof};
  CHECK(MUST(parse_transition_completion(serialize(released))) == released);
  CHECK(MUST(transition_completion_from_value(MUST(json::parse(serialize(released))))) == released);

  const auto failed =
      MUST(parse_start_completion(R"([1,"committed",[1,2,"p","s"],"h","r",null,null,null,{"runtime_stopped":null}])"));
  CHECK(serialize(failed) ==
        R"({"version":1,"phase":"committed","owner":{"pid":1,"started_at":2,"path":"p","owner_sid":"s"},)"
        R"("request_sha256":"h","run_id":"r","outcome":"runtime_stopped"})");
  CHECK(error_of(start_completion_from_value(MUST(json::parse(R"([1,"intent",[1,2,"p","s"],"h"])")))) ==
        "invalid length 4, expected struct DurableStartCompletion with 9 elements");
}

TEST_CASE("a barrier's phase is read in all its spellings and written in one") {
  for (const auto& [given, written] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"(["applying_baseline"])", R"({"kind":"applying_baseline"})"},
           {R"({"index":3,"kind":"applying_bootstrap"})", R"({"kind":"applying_bootstrap","index":3})"},
           {R"({"kind":"active","index":3})", R"({"kind":"active"})"},
           {R"(["removing",["cleanup"]])", R"({"kind":"removing","target":{"kind":"cleanup"}})"},
           {R"(["removing",{"kind":2,"index":0}])", R"({"kind":"removing","target":{"kind":"bootstrap","index":0}})"},
       }) {
    auto record = MUST(barrier_in_phase(given));
    CHECK(serialize(record) == R"({"version":2,"phase":)" + written +
                                   R"(,"barrier":{"protocol":35,"transition_id":"t","owner_generation":1},)"
                                   R"("owner":{"pid":1,"started_at":2,"path":"p","owner_sid":"s"},)"
                                   R"("baseline_filters":[{"key":"k"},{"key":"l","id":7}],"bootstrap_cores":[]})");
    record.bootstrap_cores = {{"p", "xray.exe", pin, 1, "AA==", filters(2)}};
    record.bound_run = sample_run;
    record.pending_run = TransitionPendingRun{"r", 1, 2};
    record.route_proof = sample_proof;
    CHECK(MUST(parse_durable_barrier(serialize(record))) == record);
  }
}

TEST_CASE("a fault in a phase's fields is placed at the end of the phase") {
  for (const auto& [phase, fault] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"("active")", R"(invalid type: string "active", expected internally tagged enum TransitionPhase)"},
           {R"({"index":0})", "missing field `kind`"},
           {R"(["active",1])", "invalid length 1, expected 0 elements in sequence"},
           {R"({"x":0,"kind":"applying_bootstrap"})", "unknown field `x`, expected `index`"},
           {R"(["removing"])", "invalid length 0, expected struct variant TransitionPhase::Removing with 1 element"},
           {R"(["removing",[3]])", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
           {R"(["removing",[-1]])", "invalid type: integer `-1`, expected variant identifier"},
           {R"(["removing",["bootstrap",-1]])", "invalid value: integer `-1`, expected u64"},
       }) {
    CHECK(error_of(barrier_in_phase(phase)) == fmt::format("{} at line 2 column {}", fault, phase.size()));
  }
  CHECK(error_of(barrier_in_phase("[2]")) ==
        "invalid type: integer `2`, expected variant identifier at line 2 column 2");
}

TEST_CASE("a filter's role follows from its position") {
  const auto roles = [](const std::vector<TransitionFilterSpec>& specs) {
    std::string text;
    for (const auto& spec : specs) {
      const char* kind = spec.kind == FilterKind::block_all     ? "block"
                         : spec.kind == FilterKind::permit_core ? "core"
                                                                : "loopback";
      text += fmt::format("{}-{}{} ", kind, spec.inbound ? "in" : "out", spec.ipv6 ? 6 : 4);
    }
    return text;
  };
  const auto baseline = MUST(check_dual_stack_barrier(filters(8)));
  CHECK(roles(baseline) ==
        "loopback-out4 loopback-out6 loopback-in4 loopback-in6 block-out4 block-out6 block-in4 block-in6 ");
  CHECK(baseline[2].key == FilterKey{0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}});
  CHECK(roles(MUST(core_permit_specs({.filters = filters(2)}))) == "core-out4 core-out6 ");
}

TEST_CASE("broken filter sets and app ids are refused") {
  const std::string receipt = "receipt Windows TUN transition ";
  const std::string bad_key = receipt + "содержит неверный WFP key";
  const std::string repeated = receipt + "содержит повторяющийся WFP filter";
  check_changes(filters(8), check_dual_stack_barrier,
                {
                    {[](auto& list) { list.pop_back(); }, receipt + "не содержит полный dual-stack барьер"},
                    {[](auto& list) { list[7].key[0] = 'C'; }, bad_key},
                    {[](auto& list) { list[7].key.pop_back(); }, bad_key},
                    {[](auto& list) { list[7].key = "{" + list[7].key + "}"; }, bad_key},
                    {[](auto& list) { list[7].key = list[0].key; }, repeated},
                    {[](auto& list) { list[7].id = 0; }, repeated},
                    {[](auto& list) { list[7].id = 1; }, ""},
                });
  CHECK(error_of(core_permit_specs({.filters = filters(3)})) == receipt + "содержит неполный core permit");
  CHECK(error_of(check_filter_list(filters(3), 2)) == receipt + "содержит неверный набор WFP-фильтров");

  CHECK(MUST(decode_app_id(std::string(10'923, 'A') + "=")).size() == 8'192);
  for (const std::string& text : {std::string(), std::string("AA"), std::string(10'924, 'A')}) {
    CHECK(error_of(decode_app_id(text)) == receipt + "содержит неверный WFP app-id");
  }
}
