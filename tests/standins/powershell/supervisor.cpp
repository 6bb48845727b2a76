// The bootstrap and the supervisor, without the access lists, which Wine does not keep.
//
// Faults of "supervisor": die, hang, half-handshake, wrong-handshake, lower-case-sid (all before the handshake is
// accepted), hang-before-core, wrong-readiness, ignore-stop.
// Knob "execution-policy/MachinePolicy": "AllSigned" as Group Policy sets it, under which no unsigned file runs, or
// "Restricted", under which no script file runs, and no module script loads either.
#include <array>

#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/win/clock.hpp"
#include "common/win/digest.hpp"
#include "common/win/environment.hpp"
#include "common/win/process.hpp"
#include "common/win/spawn.hpp"
#include "common/win/tree_below.hpp"
#include "tests/standins/powershell/firewall.hpp"
#include "tests/standins/powershell/script.hpp"

namespace standin {
namespace {

using win::Path;

bool has_fault(std::string_view what) {
  return fault("supervisor") == what;
}

std::optional<std::string> machine_policy() {
  return knobs::text("execution-policy/MachinePolicy");
}

// A script policy that Group Policy sets is not lifted by -ExecutionPolicy Bypass, and it governs script files only: a
// bootstrap that runs the supervisor's file, and not a script block of the text it hashed, is refused.
Result<> check_execution_policy(const Script& script, const Path& installed) {
  if (machine_policy() != "AllSigned" && machine_policy() != "Restricted") return {};
  if (!script.source().contains("& $supervisorPath") && script.source().contains("[ScriptBlock]::Create(")) return {};
  if (machine_policy() == "Restricted") {
    return fail("File {} cannot be loaded because running scripts is disabled on this system", installed);
  }
  return fail("File {} cannot be loaded: it is not digitally signed", installed);
}

// Windows PowerShell 5.1 has its file hash as a function of the Utility module's script, which that policy keeps out.
Result<> check_hash_command(const Script& script) {
  if (machine_policy() != "Restricted" || !script.uses("Get-FileHash")) return {};
  return fail(
      "The term 'Get-FileHash' is not recognized as the name of a cmdlet, function, script file, or operable "
      "program.");
}

Result<> install(const Path& source, const Path& temporary, const Path& target, std::string_view sha256,
                 std::string_view label) {
  TRY(win::check(CopyFileW(source.c_str(), temporary.c_str(), FALSE)).context("copy {}", source));
  auto digest = win::Digest::sha256();
  TRY(digest.update_from(TRY(win::open_file(temporary)).get()));
  if (!base::equals_ignore_ascii_case(digest.finish_hex(), sha256)) return fail("{} sha256 mismatch", label);
  return win::move_file(temporary, target);
}

Result<> publish(const Path& path, std::string_view record) {
  TRY(put_file(path + ".tmp", record));
  return win::move_file(path + ".tmp", path);
}

Result<int> reported(const Script& script, Result<int> outcome) {
  if (!outcome) put_file(script.path("errorPath"), outcome.error().message).ignore();
  return outcome;
}

class Supervisor {
 public:
  explicit Supervisor(const Script& script) : script_(script) {}

  Result<int> run() {
    TRY(fill_stage());
    TRY(shake_hands());
    TRY(await_token("commitToken", 30s));
    record_call("commit", {{"stage", stage_.text()}});
    hang_on("supervisor", "hang-before-core");
    add_firewall_rule(script_.text("firewallRule"), script_.path("stagedBinary"));
    TRY(start_core());
    TRY(confirm_core());
    TRY(await_token("finalizeToken", 10s));
    finalized_ = true;
    record_call("finalize", {{"stage", stage_.text()}});

    while (!core_ends_within(20ms)) {
      if (control() != script_.text("stopToken") || has_fault("ignore-stop")) continue;
      SetEvent(interrupt_.get());
      if (!core_ends_within(5s)) return 1;
    }
    return TRY(win::process_exit_code(core_.process.get()));
  }

  void clean_up(int exit_code) {
    job_.reset();
    if (core_.process) core_ends_within(win::forever);
    remove_firewall_rule(script_.text("firewallRule"));
    if (log_) win::write_all(log_.get(), fmt::format("[supervisor] core exited with code {}\r\n", exit_code)).ignore();
    log_.reset();
    put_file(stage_ / script_.text("firewallReleased"), "").ignore();
    lock_.reset();
    if (!finalized_) win::remove_at(stage_).ignore();
  }

 private:
  Result<> fill_stage() {
    TRY(check_hash_command(script_));
    for (const auto& copy : script_.calls("Copy-StagedFile")) {
      TRY(install(Path(copy.at(0)), Path(copy.at(1)), Path(copy.at(2)), copy.at(3), "staged file"));
    }
    TRY(win::create_new_file(script_.path("controlPath")));
    TRY(win::create_new_file(stage_ / "cleanup-error.log"));
    const auto hold = [&](std::string_view name, DWORD share) {
      return win::open_file(script_.path(name),
                            {.access = GENERIC_READ | GENERIC_WRITE, .share = share, .disposition = CREATE_NEW});
    };
    lock_ = TRY(hold("livenessPath", 0));
    log_ = TRY(hold("secureLog", FILE_SHARE_READ));
    return {};
  }

  Result<> shake_hands() const {
    record_call("supervisor", {{"stage", stage_.text()}, {"stale_pattern", script_.text("staleTunPattern")}});
    if (has_fault("die")) TerminateProcess(GetCurrentProcess(), 0xC0000005);
    hang_on("supervisor", "hang");
    const Path image = TRY(win::current_exe());
    const std::uint64_t started_at = TRY(win::process_creation_time(GetCurrentProcess()));
    const std::string record = json::to_text(
        json::Object{{"token", script_.text(has_fault("wrong-handshake") ? "commitToken" : "launchToken")},
                     {"supervisor_pid", GetCurrentProcessId()},
                     {"supervisor_started_at", started_at},
                     {"supervisor_name", image.name()},
                     {"supervisor_path", image.text()},
                     {"owner_sid", has_fault("lower-case-sid") ? base::to_ascii_lower(script_.text("ownerSidText"))
                                                               : script_.text("ownerSidText")},
                     {"cleanup_path", stage_.text()},
                     {"liveness_path", script_.text("livenessPath")},
                     {"secure_log", script_.text("secureLog")}});
    return publish(script_.path("handshakePath"), has_fault("half-handshake") ? record.substr(0, 30) : record);
  }

  // Like the script, it keeps writers out while it reads.
  std::string control() const {
    const auto file = win::open_file(script_.path("controlPath"), {.share = FILE_SHARE_READ});
    return file ? win::read_up_to(file->get(), 256).value_or("") : "";
  }

  Result<> await_token(std::string_view name, base::Duration limit) const {
    const base::Instant deadline = win::system_clock().now() + limit;
    for (; win::system_clock().now() < deadline; Sleep(20)) {
      const std::string token = control();
      if (token == script_.text(name)) return {};
      if (token == script_.text("stopToken") && !has_fault("ignore-stop")) {
        return fail("TUN launch aborted by stop request");
      }
      if (core_.process && core_ends_within(0ms)) return fail("TUN core exited before launch was committed");
    }
    return fail("TUN launch confirmation timed out");
  }

  Result<> start_core() {
    const Path program = script_.path("stagedBinary");
    const std::string head = fmt::format("\"{}\" ", program);
    const std::string command_line = script_.text("coreCommandLine");
    if (!command_line.starts_with(head)) return fail("stand-in: the command line names another program");
    const win::Handle up(CreateEventW(nullptr, TRUE, FALSE, core_event_name("up", stage_).c_str()));
    interrupt_ = win::Handle(CreateEventW(nullptr, TRUE, FALSE, core_event_name("break", stage_).c_str()));
    job_ = TRY(win::create_kill_on_close_job());
    core_ = TRY(win::spawn({.program = program,
                            .raw_arguments = command_line.substr(head.size()),
                            .working_folder = stage_,
                            .flags = CREATE_NEW_PROCESS_GROUP,
                            .output = log_.get(),
                            .error = log_.get(),
                            .job = job_.get()})
                    .context("CreateProcess failed"));

    if (win::wait_for_any(std::array{up.get(), core_.process.get()}, win::forever) == 0U) return {};
    const std::uint32_t exit_code = TRY(win::process_exit_code(core_.process.get()));
    const std::string output = TRY(win::read_file(script_.path("secureLog")));
    return fail("TUN core exited during startup (exit code {}): {}", exit_code, base::collapse_white_space(output));
  }

  Result<> confirm_core() const {
    const std::uint64_t started_at = TRY(win::process_creation_time(core_.process.get()));
    const json::Object record{{"token", script_.text(has_fault("wrong-readiness") ? "commitToken" : "launchToken")},
                              {"core_pid", core_.pid},
                              {"core_started_at", started_at},
                              {"core_name", script_.text("coreName")}};
    return publish(script_.path("readinessPath"), json::to_text(record));
  }

  bool core_ends_within(base::Duration limit) const { return win::wait_for(core_.process.get(), limit); }

  const Script& script_;
  const Path stage_ = script_.path("stageDir");
  win::Handle lock_;
  win::Handle log_;
  win::Handle job_;
  win::Handle interrupt_;
  win::Child core_{};
  bool finalized_ = false;
};

Result<int> run_supervisor(std::string bytes) {
  if (!bytes.starts_with("\xEF\xBB\xBF")) return fail("stand-in: the supervisor has no byte order mark");
  const Script script(std::move(bytes));
  Supervisor supervisor(script);
  Result<int> outcome = reported(script, supervisor.run());
  supervisor.clean_up(outcome.value_or(1));
  return outcome;
}

Result<> create_stage(const Script& script) {
  TRY(win::create_directories(script.path("ownerRoot")));
  const Path stage = script.path("stageDir");
  return win::create_directory(stage).or_fail("runtime directory already exists: {}", stage);
}

Result<int> bootstrap(const Script& script) {
  TRY(create_stage(script));
  const Path stage = script.path("stageDir");
  const Path installed = script.path("supervisorPath");
  const base::ScopeExit tidy([&] {
    if (!win::metadata(stage / "readiness.json")) win::remove_at(stage).ignore();
  });
  const std::string sha256 = script.text("supervisorSha256");
  TRY(check_hash_command(script));
  TRY(install(script.path("supervisorSource"), stage / ".supervisor.ps1.tmp", installed, sha256,
              "Windows TUN supervisor"));
  std::string bytes = TRY(win::read_file(installed));
  if (!base::equals_ignore_ascii_case(win::sha256_hex(bytes), sha256)) {
    return fail("installed Windows TUN supervisor sha256 mismatch");
  }
  TRY(check_execution_policy(script, installed));
  return run_supervisor(std::move(bytes));
}

}  // namespace

Result<int> run_bootstrap(const Script& script) {
  return reported(script, bootstrap(script));
}

}  // namespace standin
