#include "service/tun/record_files.hpp"
#include "tests/support/scratch.hpp"
#include "tests/unit/service/protocol/samples.hpp"

namespace tun {
namespace {

using namespace protocol;

const TransitionPendingRun sample_pending{sample_run.run_id, 2, 3, "powershell.exe", "p", sid, "c", "l", "s"};

Result<> accept(const TransitionPendingRun&) {
  return {};
}

std::vector<TransitionFilter> keys(int first, int count) {
  std::vector<TransitionFilter> made;
  for (int i = first; i < first + count; ++i) made.push_back({fmt::format("{:08}-0000-0000-0000-000000000000", i)});
  return made;
}

TEST_CASE("a record file is taken only as a plain file of up to 64 KiB, and a failed write leaves the old one") {
  const Scratch scratch;
  FolderRecordStore store(scratch.folder);
  constexpr auto file = RecordFile::start_completion;
  const win::Path path = scratch / "start-completion.json";
  CHECK(!MUST(store.read(file)));
  CHECK(!MUST(store.may_exist(file)));
  MUST(store.remove(file));

  const std::string largest(65'536, ' ');
  put_file(path + ".tmp", "left by a crash");
  MUST(store.write(file, largest));
  CHECK(!exists(path + ".tmp"));
  CHECK(error_of(store.write(file, largest + " ")) == "receipt Windows TUN start превышает допустимый размер");
  CHECK(MUST(store.read(file)) == largest);

  for (const std::string& unsafe : {std::string(), largest + " "}) {
    put_file(path, unsafe);
    CHECK(error_of(store.read(file)) == "receipt Windows TUN start небезопасен");
  }
  MUST(store.remove(file));
  MUST(win::create_directory(path));
  CHECK(error_of(store.read(file)) == "receipt Windows TUN start небезопасен");
  CHECK(MUST(store.may_exist(file)));
}

TEST_CASE("a marker of an older protocol is read as a current one, and only for its own account") {
  const Scratch scratch;
  FolderRecordStore store(scratch.folder);
  RecordFiles files(store, accept);
  DurableRuntime marker{.run = sample_run, .finalize_token = nonce};
  marker.run.protocol = 34;
  CHECK(!files.write(marker));
  put_file(scratch / "runtime.json", serialize(marker));
  CHECK(MUST(files.read_runtime_marker())->run == sample_run);
  CHECK(error_of(files.read_runtime_marker("S-1-5-18")) == "Windows TUN service вернула недоверенные runtime-данные");

  const std::string unknown = "marker Windows TUN runtime имеет несовместимый формат";
  check_changes(marker, [](auto& m) { return check_runtime_marker(m, {}); },
                {{[](auto& m) { m.version = 2; }, unknown},
                 {[](auto& m) { m.run.owner_sid = "S-1-"; }, unknown},
                 {[](auto& m) { m.finalize_token->pop_back(); }, unknown},
                 {[](auto& m) { m.run.protocol = 36; }, "Windows TUN service protocol is incompatible"}});
}

TEST_CASE("a start receipt is an intent, a start with its run, or a stop without one") {
  const std::string prefix = "receipt Windows TUN start ";
  const std::string inconsistent = prefix + "содержит несогласованное состояние";
  const auto check = [](auto& r) { return validate_start_completion(r, sid, accept); };
  const DurableStartCompletion intent{1, {}, sample_owner, pin, sample_run.run_id, sample_barrier, sample_pending};
  check_changes(
      intent, check,
      {{[](auto& r) { r.request_sha256[10] = 'A'; }, prefix + "имеет несовместимый формат"},
       {[](auto& r) { r.owner.owner_sid += "1"; }, "receipt Windows TUN transition содержит неверного владельца"},
       {[](auto& r) { r.transition->protocol = 34; }, "несовместимая версия Windows TUN transition"},
       {[](auto& r) { r.transition.reset(); }, prefix + "содержит неверный pending runtime"},
       {[](auto& r) { r.run = sample_run; }, inconsistent},
       {[](auto& r) { r.phase = CompletionPhase::committed; }, inconsistent}});

  const DurableStartCompletion started{
      1, CompletionPhase::committed, sample_owner, pin, sample_run.run_id, {}, {}, sample_run, StartOutcome::started};
  check_changes(started, check,
                {{[](auto& r) { r.run_id[4] = '2'; }, prefix + "содержит неверный exact runtime"},
                 {[](auto& r) { r.run.reset(); }, inconsistent},
                 {[](auto& r) { r.outcome = StartOutcome::runtime_stopped; }, inconsistent}});
}

TEST_CASE("a completion receipt has a run and routes unless it is an abort's") {
  const std::string prefix = "receipt завершения Windows TUN transition ";
  const DurableTransitionCompletion release{1, {}, {}, sample_barrier, sample_owner, sample_run, sample_proof};
  check_changes(release, [](auto& r) { return check_transition_completion(r, {}); },
                {{[](auto& r) { r.version = 2; }, prefix + "имеет несовместимый формат"},
                 {[](auto& r) { r.operation = TransitionOperation::abort; }, prefix + "содержит runtime для abort"},
                 {[](auto& r) { r.run.reset(); }, prefix + "не содержит exact runtime"},
                 {[](auto& r) { r.run->owner_sid += "1"; }, "Windows TUN service вернула недоверенные runtime-данные"},
                 {[](auto& r) { r.route_proof.reset(); }, prefix + "не содержит route proof"}});
}

TEST_CASE("a barrier record agrees with its phase, and names each filter once") {
  const std::string prefix = "receipt Windows TUN transition ";
  const TransitionBootstrapCore core{R"(\\?\C:\stage\xray.exe)", "XRAY.EXE", pin, 1, "YQ==", keys(9, 2)};
  const DurableTransitionBarrier record{2,          Active{}, sample_barrier, sample_owner, keys(1, 8), {core},
                                        sample_run, {},       sample_proof};
  check_changes(
      record, [](auto& r) { return check_durable_barrier(r, {}, accept); },
      {{[](auto& r) { r.version = 1; }, prefix + "имеет несовместимый формат"},
       {[](auto& r) { r.phase = ApplyingBaseline{}; }, prefix + "содержит несогласованную фазу baseline"},
       {[](auto& r) { r.phase = ApplyingBootstrap{1}; }, prefix + "содержит несогласованную фазу bootstrap"},
       {[](auto& r) { r.phase = Removing{RemoveBootstrap{1}}; }, prefix + "содержит неверную цель удаления bootstrap"},
       {[](auto& r) { r.baseline_filters.pop_back(); }, prefix + "содержит неверный набор WFP-фильтров"},
       {[](auto& r) { r.bootstrap_cores.resize(2); }, prefix + "содержит слишком много bootstrap-ядер"},
       {[](auto& r) { r.bootstrap_cores[0].path = "xray.exe"; }, prefix + "содержит неверное bootstrap-ядро"},
       {[](auto& r) { r.bootstrap_cores[0].filters = keys(8, 2); }, prefix + "содержит повторяющийся WFP key"},
       {[](auto& r) { r.pending_run = sample_pending; }, prefix + "одновременно содержит pending и bound runtime"},
       {[](auto& r) { r.route_proof.reset(); }, prefix + "не содержит подтверждение dual-stack маршрутов"}});
}

}  // namespace
}  // namespace tun
