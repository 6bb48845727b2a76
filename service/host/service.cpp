#include "service/host/service.hpp"

#include <functional>
#include <thread>

#include "service/host/self_check.hpp"
#include "service/host/status.hpp"
#include "service/lanes/net_usage/leftover.hpp"
#include "service/sat/recovery.hpp"
#include "service/supervisor/firewall_sweep.hpp"
#include "service/supervisor/stale_stages.hpp"
#include "service/tun/stop_retries.hpp"

namespace host {

Result<> Service::run_service(SERVICE_STATUS_HANDLE status) {
  const foundation::InstallMetadata metadata = TRY(check_own_installation());
  TRY(set_service_status(status, Status::start_pending));
  recover(metadata.owner_sid);
  TRY(set_service_status(status, Status::running));
  supervisor::request_firewall_sweep();
  std::jthread cleanup(
      [this](std::stop_token stop) { handlers_.tunnel.run_orphan_cleanup(stop, [this] { wake_pipe_.set(); }); });

  pipe::Server server(handlers_, wake_pipe_, metadata.authority);
  StopProgress progress(status);
  std::optional<Result<>> served;
  while (!(served = serve_until_stop(server, progress))) TRY(set_service_status(status, Status::running));

  progress.report();
  cleanup.request_stop();
  cleanup.join();
  // The tunnel first: its barrier blocks the whole machine, and a shutdown may end the service before the lanes are.
  const Result<> settled = handlers_.tunnel.settle_at_stop(retry_limit(), [&] { progress.report(); });
  stop_lanes(progress);
  return *served ? settled : *served;
}

void Service::request_stop(Cause cause) {
  if (cause == Cause::shutdown) shutting_down_ = true;
  handlers_.tunnel.request_stop();
  wake_pipe_.set();
}

// Each step logs its own failure, and none keeps the service from starting.
void Service::recover(std::string_view owner_sid) {
  supervisor::sweep_stale_stages();
  handlers_.tuning.recover_system_tuning_at_start();
  handlers_.priority.recover_network_priority_at_start();
  net_usage::stop_leftover_etw_session("start");
  handlers_.tunnel.recover();
  sat::check_sat_journal_at_startup(owner_sid);
}

base::Duration Service::retry_limit() const {
  return shutting_down_ ? tun::shutdown_retry_limit : tun::stop_retry_limit;
}

// A tunnel must not lose its protection because the service stops: without a blocker in place, or before the records
// that say whether one is needed have been read, the stop is refused.
std::optional<Result<>> Service::serve_until_stop(pipe::Server& server, StopProgress& progress) {
  const Result<> served = server.run();
  // The control manager, and an administrator who waits on it, see the stop under way from its first attempt on.
  progress.report();
  const Result<> armed = handlers_.tunnel.arm_shutdown_blocker(retry_limit(), [&] { progress.report(); });
  if (armed) return served;
  if (!handlers_.tunnel.refuse_stop(armed.error(), shutting_down_)) return armed;
  if (!served) win::wait_for(wake_pipe_.get(), 1s);  // the pipe's name may stay taken for a while
  return std::nullopt;
}

// Each may wait for PowerShell for a while. What a shutdown cuts short here, the next start undoes from the journals.
void Service::stop_lanes(StopProgress& progress) {
  const std::function<void()> stops[] = {
      [this] { handlers_.tuning.restore_system_tuning_at_stop(); },
      [this] { handlers_.priority.restore_network_priority_at_stop(); },
      [this] { handlers_.usage.stop_net_usage_at_stop(); },
  };
  for (const auto& stop : stops) {
    progress.report();
    stop();
  }
}

}  // namespace host
