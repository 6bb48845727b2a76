#include "service/protocol/tunnel_checks.hpp"

#include "tests/unit/service/protocol/samples.hpp"

using namespace protocol;

namespace {

SourceFile file(std::string name) {
  return {"path", std::move(name), pin, 1};
}

const StartRequest xray_start{35,
                              sample_run.run_id,
                              CoreEngine::xray,
                              file("xray.exe"),
                              file("xray-tun.json"),
                              {file("geoip.dat"), file("geosite.dat"), file("wintun.dll")},
                              sample_barrier,
                              sample_proof};

}  // namespace

TEST_CASE("a start request is refused at its first fault") {
  const std::string bad_run_id = "некорректный идентификатор Windows TUN runtime";
  const std::string bad_barrier = "некорректный barrier Windows TUN transition";
  const std::string unsigned_core = "Windows TUN service отклонил неподписанное ядро";
  const std::string bad_extra = "недопустимый дополнительный файл Windows TUN: ";
  check_changes(
      xray_start, [](const StartRequest& request) { return validate_start_request(request, pin, pin); },
      {
          {[](auto& r) { r.protocol = 34; }, "несовместимая версия Windows TUN service"},
          {[](auto& r) { r.run_id = "run-01-" + nonce; }, bad_run_id},
          {[](auto& r) { r.run_id = "run-12345678901-" + nonce; }, bad_run_id},
          {[](auto& r) { r.run_id += "-"; }, bad_run_id},
          {[](auto& r) { r.run_id = "run-1234567890-" + std::string(32, 'F'); }, ""},
          {[](auto& r) { r.transition.reset(); },
           "подтверждение маршрутов допустимо только для Windows TUN transition"},
          {[](auto& r) { r.route_proof.reset(); },
           "Windows TUN transition не содержит подтверждение dual-stack маршрутов"},
          {[](auto& r) { r.transition.reset(), r.route_proof.reset(); }, ""},
          {[](auto& r) { r.transition->protocol = 34; }, "несовместимая версия Windows TUN transition"},
          {[](auto& r) { r.transition->transition_id.back() = 'F'; }, bad_barrier},
          {[](auto& r) { r.transition->owner_generation = 0; }, bad_barrier},
          {[](auto& r) { r.route_proof->ipv4_cidr = ""; }, "некорректное подтверждение Windows TUN-маршрутов"},
          {[](auto& r) { r.core.path = ""; }, "путь файла службы пуст"},
          {[](auto& r) { r.core.file_name = ".."; }, "некорректное имя файла службы: .."},
          {[](auto& r) { r.config.file_name = "a\\b"; }, "некорректное имя файла службы: a\\b"},
          {[](auto& r) { r.core.sha256.pop_back(); }, "некорректный sha256 файла службы: xray.exe"},
          {[](auto& r) { r.extra_files[0].size = 0; }, "некорректный размер файла службы: geoip.dat"},
          {[](auto& r) { r.core.size = 268'435'457; }, "некорректный размер файла службы: xray.exe"},
          {[](auto& r) { r.config.size = 16'777'217; }, "некорректный размер файла службы: xray-tun.json"},
          {[](auto& r) { r.core.size = 268'435'456, r.config.size = 16'777'216, r.core.sha256.back() = 'F'; }, ""},
          {[](auto& r) { r.core.file_name = "Xray.exe"; }, unsigned_core},
          {[](auto& r) { r.core.sha256.back() = '0'; }, unsigned_core},
          {[](auto& r) { r.config.file_name = "sing-box.json"; }, "некорректное имя конфига Windows TUN"},
          {[](auto& r) { r.extra_files.resize(4); }, "слишком много дополнительных файлов Windows TUN"},
          {[](auto& r) { r.extra_files[1] = file("geoip.dat"); }, bad_extra + "geoip.dat"},
          {[](auto& r) { r.extra_files[1] = file("version.dll"); }, bad_extra + "version.dll"},
          {[](auto& r) { r.extra_files[2].sha256.back() = '0'; }, bad_extra + "wintun.dll"},
          {[](auto& r) { r.engine = CoreEngine::mihomo, r.core = file("mihomo.exe"), r.config = file("clash.yaml"); },
           bad_extra + "wintun.dll"},
          {[](auto& r) { r.extra_files.pop_back(); }, "Windows Xray-TUN требует подписанную Wintun DLL"},
      });
  CHECK(error_of(validate_start_request(xray_start, pin, std::nullopt)) == bad_extra + "wintun.dll");
}

TEST_CASE("a route proof names usable addresses in their canonical text") {
  for (const char* cidr :
       {"172.19.0.1/29", "172.19.0.1/030", "0.0.0.0/30", "127.0.0.2/30", "224.0.0.1/30", "fd00::/30"}) {
    CHECK_MESSAGE(!check_route_proof({"tun0", cidr, sample_proof.ipv6_cidr}), std::string(cidr));
  }
  for (const char* cidr :
       {"fdfe::1", "FDFE::1/126", "fdfe:0::1/126", "::/126", "::1/126", "ff02::1/126", "::ffff:1.2.3.4/126"}) {
    CHECK_MESSAGE(!check_route_proof({"tun0", sample_proof.ipv4_cidr, cidr}), std::string(cidr));
  }
  CHECK(!check_route_proof({"tun 0", sample_proof.ipv4_cidr, sample_proof.ipv6_cidr}));
}

TEST_CASE("a run is trusted only for its own account, and an older one is brought to the current protocol") {
  const std::string untrusted = "Windows TUN service вернула недоверенные runtime-данные";
  check_changes(sample_run,
                [](const ServiceRun& run) { return check_transition_run_request(35, sample_barrier, run, sid); },
                {
                    {[](auto& run) { run.protocol = 34; }, "несовместимая версия Windows TUN service"},
                    {[](auto& run) { run.core_started_at = 0; }, "некорректная идентичность Windows TUN runtime"},
                    {[](auto& run) { run.owner_sid += "0"; }, untrusted},
                    {[](auto& run) { run.supervisor_name = "cmd.exe"; }, untrusted},
                    {[](auto& run) { run.core_name = "xray"; }, untrusted},
                    {[](auto& run) { run.secure_log = ""; }, untrusted},
                    {[](auto& run) { run.core_name = "SING-BOX.EXE", run.owner_sid[0] = 's'; }, ""},
                });

  ServiceRun old = sample_run;
  old.protocol = 3;
  CHECK(MUST(check_run_protocol(3, old, sid)) == sample_run);
  CHECK(error_of(check_run_protocol(3, old, "S-1-5-18")) == untrusted);
  CHECK(error_of(check_run_protocol(35, old, sid)) == "Windows TUN service protocol is incompatible");
  for (old.protocol = 2; old.protocol <= 36; old.protocol += 34) CHECK(!check_run_protocol(old.protocol, old, sid));
}

TEST_CASE("owners and generations") {
  const std::string bad_owner = "receipt Windows TUN transition содержит неверного владельца";
  check_changes(sample_owner, [](const TransitionOwner& owner) { return check_transition_owner(owner, sid); },
                {
                    {[](auto& owner) { owner.path = R"(\\?\c:\app.exe)"; }, ""},
                    {[](auto& owner) { owner.path = "C:app.exe"; }, bad_owner},
                    {[](auto& owner) { owner.path = R"(\app.exe)"; }, bad_owner},
                    {[](auto& owner) { owner.owner_sid = "S-1-5-18"; }, bad_owner},
                    {[](auto& owner) { owner.pid = 0; }, bad_owner},
                });
  CHECK(check_begin_request({35, 9'007'199'254'740'991}));
  CHECK(error_of(check_begin_request({35, 9'007'199'254'740'992})) == "некорректный запрос Windows TUN transition");
  CHECK(!check_begin_request({34, 1}));
}
