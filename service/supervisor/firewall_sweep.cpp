#include "service/supervisor/firewall_sweep.hpp"

#include <utility>

#include "common/base/guarded.hpp"
#include "common/base/text.hpp"
#include "common/win/captured_output.hpp"
#include "common/win/thread.hpp"
#include "service/foundation/folders.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/script.hpp"
#include "service/supervisor/powershell.hpp"
#include "service/supervisor/scripts.hpp"

namespace supervisor {
namespace {

struct SweepOutcome {
  std::optional<std::uint32_t> exit_code;  // none when the time ran out
  std::string complaints;
};

Result<SweepOutcome> run_sweep(win::Command command, base::Duration limit, base::Clock& clock) {
  win::CapturedOutput errors;
  win::Handle errors_end = TRY(errors.open());
  win::Handle job = TRY(win::create_kill_on_close_job());
  command.error = errors_end.get();
  command.job = job.get();
  const win::Child child = TRY(win::spawn(command));
  errors_end.reset();
  const auto exit_code = wait_or_kill(child, limit, clock);
  job.reset();  // no process is left to keep the pipe open
  return SweepOutcome{exit_code, errors.finish()};
}

enum class Sweeper : std::uint8_t { idle, requested, sweeping };

// One for the process, like the firewall that it looks after. Its thread exists whenever it is not idle.
base::Guarded<Sweeper> sweeper;

bool take_request() {
  const auto state = sweeper.lock();
  *state = *state == Sweeper::requested ? Sweeper::sweeping : Sweeper::idle;
  return *state == Sweeper::sweeping;
}

Result<> sweep_retired_stages() {
  return sweep_runtime_firewall_rules(TRY(runtime_root()), SweepScope::retired_only, 120s);
}

void firewall_sweep_worker(const std::stop_token&) {
  while (take_request()) {
    if (const auto swept = sweep_retired_stages(); !swept) {
      foundation::append_service_log("runtime firewall sweep failed: {}", swept.error());
    }
  }
}

}  // namespace

Result<> sweep_runtime_firewall_rules(const Path& root, SweepScope scope, std::chrono::seconds limit,
                                      base::Clock& clock) {
  const Path powershell = TRY(foundation::expected_powershell_path());
  const win::Command command = TRY(foundation::powershell_command(
      powershell, {"-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass"}, firewall_sweep_script(root, scope)));
  const SweepOutcome outcome =
      TRY(run_sweep(command, limit, clock).context("не удалось запустить очистку Windows Firewall {}", powershell));
  if (!outcome.exit_code) return fail("очистка Windows Firewall не завершилась за {} секунд", limit.count());
  if (*outcome.exit_code == 0) return {};
  const std::string detail = base::collapse_white_space(outcome.complaints);
  return fail("не удалось удалить правила Windows Firewall для Quenderwick runtime{}",
              detail.empty() ? "" : ": " + detail);
}

void request_firewall_sweep() {
  const auto state = sweeper.lock();
  if (std::exchange(*state, Sweeper::requested) != Sweeper::idle) return;
  if (auto thread = win::start_thread("tun-firewall-sweep", firewall_sweep_worker)) {
    thread->detach();
  } else {
    *state = Sweeper::idle;
    foundation::append_service_log("runtime firewall sweep not started: {}", thread.error());
  }
}

bool firewall_sweep_pending() {
  return *sweeper.lock() != Sweeper::idle;
}

}  // namespace supervisor
