// The stop script, without its checks on access lists, which Wine does not keep. What the stage holds is left, as the
// script leaves it, for the service to remove.
#include "common/base/retry.hpp"
#include "common/base/text.hpp"
#include "common/win/clock.hpp"
#include "common/win/process.hpp"
#include "tests/standins/powershell/firewall.hpp"
#include "tests/standins/powershell/script.hpp"

namespace standin {
namespace {

using win::Path;

bool exists(const Path& path) {
  return win::link_metadata(path).has_value();
}

bool paths_equal(std::string_view a, std::string_view b) {
  return base::equals_ignore_ascii_case(base::replace_all(a, "/", "\\"), base::replace_all(b, "/", "\\"));
}

struct Stop {
  const Script& script;
  Path stage = script.path("stageRoot") / script.text("ownerSid") / script.text("stageName");
  Path identity = stage / "identity.json";
  Path liveness = stage / "liveness.lock";
  Path error_log = stage / "cleanup-error.log";
  bool verified = script.text("mode") == "verified";

  Result<> check_identity() const {
    const std::string text = TRY(win::read_file(identity));
    if (text.size() > 65'536) return fail("Windows TUN identity is too large");
    const json::Value found = TRY(json::parse(text));
    const auto names = [&](std::string_view key, const Path& path) {
      return paths_equal(found[key].as_string().value_or(""), path.text());
    };
    const bool same = found["supervisor_pid"].as_u64() == script.number("expectedPid") &&
                      found["supervisor_started_at"].as_u64() == script.number("expectedStartedAt") &&
                      found["owner_sid"] == script.text("ownerSid") &&
                      names("supervisor_name", script.path("expectedName")) &&
                      names("supervisor_path", script.path("expectedPowerShell")) && names("cleanup_path", stage) &&
                      names("liveness_path", liveness) && names("secure_log", stage / "core.log");
    if (!same) return fail("Windows TUN identity mismatch");
    return {};
  }

  Result<> check_residue() const {
    if (is_held(liveness)) return fail("incomplete Windows TUN proof still has a live liveness lock");
    return json::parse(win::read_file(identity).value_or("")) ? check_identity() : Result<>();
  }

  Result<> terminate_supervisor() const {
    if (!script.text("terminateSource").contains("QuenderwickVerifiedStop")) return fail("stand-in: no helper class");
    const auto process = win::open_process(script.number("expectedPid"), 0x101001);
    if (!process) return process.error().code == ERROR_INVALID_PARAMETER ? Result<>() : fail("OpenProcess failed");
    if (win::wait_for(process->get(), 0ms)) return {};
    const std::uint64_t started_at = TRY(win::process_creation_time(process->get()));
    const Path image = TRY(win::query_image_path(process->get()));
    if (started_at != script.number("expectedStartedAt") ||
        !paths_equal(image.text(), script.text("expectedPowerShell"))) {
      return fail("supervisor identity mismatch");
    }
    return win::check(TerminateProcess(process->get(), 1)).or_fail("TerminateProcess failed");
  }

  Result<> end_supervisor() const {
    TRY(check_identity());
    if (is_held(liveness)) TRY(terminate_supervisor());
    if (base::retry_for(win::system_clock(), 10s, 50ms, [&] { return !is_held(liveness); })) return {};
    return fail("Windows TUN liveness lock was not released");
  }

  void write_error(std::string_view message) const {
    if (!verified || exists(error_log)) put_file(error_log, message).ignore();
  }

  Result<> run() const {
    if (!exists(stage)) return {};
    if (exists(error_log)) TRY(put_file(error_log, ""));
    TRY(verified ? end_supervisor() : check_residue());
    if (!exists(stage / script.text("firewallReleased"))) remove_firewall_rule(script.text("firewallRule"));
    if (fault("stop") == "swap-stage") swap_stage();
    if (fault("stop") == "note-as-folder") note_as_folder();
    return {};
  }

  // Once the stage is proven, its note becomes a folder of that name, in which no note can be written.
  void note_as_folder() const {
    if (win::delete_file(error_log)) win::create_directories(error_log).ignore();
  }

  // As another process of an administrator might once the stage is proven: the stage moves aside, and a folder of
  // someone else's takes its name.
  void swap_stage() const {
    if (!win::move_file(stage, stage + ".moved", 0)) return;
    if (win::create_directories(stage)) put_file(stage / "someone's.txt", "kept").ignore();
  }
};

}  // namespace

Result<int> run_stop(const Script& script) {
  const Stop stop{script};
  const Result<> stopped = stop.run();
  if (stopped) return 0;
  stop.write_error(stopped.error().message);
  return fail(stopped.error());
}

}  // namespace standin
