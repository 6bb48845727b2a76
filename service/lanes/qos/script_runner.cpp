/*
 * Runs one PowerShell script to its end and gives its output, its reduced errors and its exit
 * code. `run_powershell_job` starts the script, ties it to a job and waits until it exits, is
 * stopped or runs out of time. Creating is held more strictly than removing: it needs the job and
 * ends when creation is stopped. A removal goes on without a job, and only the wider stop or the
 * time limit cuts it short.
 */
#include "service/lanes/qos/script_runner.hpp"

#include "common/base/scope_exit.hpp"
#include "common/base/text.hpp"
#include "common/win/captured_output.hpp"
#include "common/win/process.hpp"
#include "common/win/spawn.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/script.hpp"
#include "service/lanes/qos/clixml.hpp"

namespace qos {
namespace {

using foundation::append_service_log;

Result<win::Handle> create_job() {
  win::Handle job = TRY(win::create_job().context("network priority: job creation failed"));
  // Closing the last handle to the job then kills whatever is in it, even when the service ends
  // without cleaning up.
  TRY(win::set_kill_on_close(job.get()).context("network priority: job setup failed"));
  return job;
}

// A script that creates policies must not be able to outlive the service. A removal is worth running regardless.
Result<> run_without_job(const Error& problem, ScriptKind kind) {
  if (kind == ScriptKind::creating) return fail(problem);
  append_service_log(problem.message);
  return {};
}

Result<win::Child> start_powershell(const win::Path& program, std::string_view script,
                                    const std::vector<std::string>& lines, win::CapturedOutput& output,
                                    win::CapturedOutput& errors) {
  // Both handles must stay open until the spawn returns, since the command holds them raw.
  const win::Handle output_end = TRY(output.open());
  const win::Handle errors_end = TRY(errors.open());
  win::Command command =
      TRY(foundation::powershell_command(program, {"-ExecutionPolicy", "Bypass"}, command_text(script)));
  // The lines travel as data, apart from the script's text. Newlines divide them, so no line may
  // contain one.
  command.variables.emplace_back("QUENDERWICK_QOS_POLICIES", base::join(lines, "\n"));
  command.flags |= BELOW_NORMAL_PRIORITY_CLASS;
  command.output = output_end.get();
  command.error = errors_end.get();
  return win::spawn(command);
}

// A stop that was requested before this call takes effect just as one that comes during it.
Result<std::uint32_t> await_exit(HANDLE process, base::Duration limit, const std::stop_token& creation_stopped,
                                 const std::stop_token& abandoned) {
  // The destructor of a stop callback waits for a call running on another thread, so the process
  // handle is not used after this function returns.
  const std::stop_callback at_stop(creation_stopped, [&] {
    TerminateProcess(process, 1);
    append_service_log("network priority: creating script terminated at stop");
  });
  const std::stop_callback at_exit(abandoned, [&] { TerminateProcess(process, 1); });
  if (!win::wait_for(process, limit)) return fail("network priority: QoS script timed out");
  return win::process_exit_code(process).or_fail("network priority: QoS script timed out");
}

}  // namespace

std::string command_text(std::string_view script) {
  // A failure to set UTF-8 is swallowed, so that the script itself still runs.
  return "try { $utf8 = New-Object System.Text.UTF8Encoding($false); [Console]::OutputEncoding = $utf8; "
         "$OutputEncoding = $utf8 } catch {}\n" +
         std::string(script);
}

std::vector<std::string> PowerShellJobOutput::reported(std::string_view word) const {
  const std::string start = std::string(word) + '\t';
  std::vector<std::string> values;
  for (std::string_view line : base::split(output, '\n')) {
    line = base::trim_end(line);
    // For the word "ok", a line of "ok", a tab and "A" gives "A". The tab is part of what must
    // match, so a line that begins with "okay" is passed over.
    if (line.starts_with(start)) values.emplace_back(line.substr(start.size()));
  }
  return values;
}

Result<PowerShellJobOutput> PowerShellRunner::run_powershell_job(std::string_view script,
                                                                 const std::vector<std::string>& lines,
                                                                 ScriptKind kind) {
  // An empty token never signals a stop, so a removal passes the next test and still starts while
  // creation is stopped.
  const std::stop_token stopped = kind == ScriptKind::creating ? creation_.get_token() : std::stop_token();
  if (stopped.stop_requested()) return fail("network priority: the service is stopping, nothing is created");

  win::CapturedOutput output;
  win::CapturedOutput errors;
  std::uint32_t exit_code = 0;
  {
    // The script, and with the job whatever it started, ends with this block. Only then do the streams end.
    const auto job = create_job();
    if (!job) TRY(run_without_job(job.error(), kind));
    const win::Path program = TRY(foundation::expected_powershell_path());
    const win::Child child = TRY(
        start_powershell(program, script, lines, output, errors).context("network priority: PowerShell start failed"));
    // Runs on every way out once the script has started, and before the child's handle and the job
    // close, since locals are destroyed in reverse order. The wait is needed because termination
    // only begins when the call returns. After a normal exit neither step has any effect.
    const base::ScopeExit end_script([&] {
      TerminateProcess(child.process.get(), 1);
      win::wait_for(child.process.get(), win::forever);
    });
    if (job && !AssignProcessToJobObject(job->get(), child.process.get())) {
      // A creating script that cannot join the job returns here with the error, and `end_script`
      // kills it. A removal goes on.
      TRY(run_without_job(win::last_error().within("network priority: job assignment failed"), kind));
    }
    exit_code = TRY(await_exit(child.process.get(), limit_, stopped, everything_.get_token()));
  }
  return PowerShellJobOutput{output.finish(), reduce_error_output(errors.finish()),
                             static_cast<std::int32_t>(exit_code)};
}

}  // namespace qos
