#include "service/lanes/system_tuning/system_tuning.hpp"

#include "service/foundation/lane_activity.hpp"
#include "service/foundation/log.hpp"
#include "service/lanes/system_tuning/restore.hpp"

namespace system_tuning {
namespace {

using client::ClientContext;
using foundation::append_service_log;
using protocol::SystemTuningResponse;

constexpr base::Duration watch_period = 2s;
constexpr unsigned passes_per_upkeep = 5;

client::LaneOwner owner_of(const Journal& journal) {
  return client::open_owner_process(journal.owner_pid, journal.owner_started_at);
}

bool is_foreign(const std::optional<Journal>& journal, const ClientContext& client) {
  return journal && !journal->released && client::lane_owner_is_foreign(owner_of(*journal), client);
}

}  // namespace

SystemTuning::SystemTuning(base::Clock& clock)
    : clock_(clock), slot_(foundation::lane_activity.system_tuning_active, "system-tuning", clock) {}

SystemTuning::Answer SystemTuning::handle(const protocol::SystemTuningApplyRequest& request,
                                          const ClientContext& client) {
  TRY(protocol::require_current_protocol(request.protocol));
  Held held = slot_.lock();
  if (held && held->unread) TRY(take_up_unread_journal(held));
  if (held && held->retry_due) TRY(retry_restore(held, "system tuning: a released hold restored, applying anew"));
  if (!held) return apply_afresh(held, client);

  if (TRY(lanes::claim_lane(held->owner, client, lanes::gaming_in_use)) == lanes::Claim::takeover) {
    TRY(take_over(held, client));
  }
  refresh(*held);
  return SystemTuningResponse{read_system_tuning_status(*held)};
}

SystemTuning::Answer SystemTuning::handle(const protocol::SystemTuningRestoreRequest& request,
                                          const ClientContext& client) {
  TRY(protocol::require_current_protocol(request.protocol));
  Held held = slot_.lock();
  if (held && held->unread) TRY(take_up_unread_journal(held));
  if (held && held->retry_due) {
    TRY(retry_restore(held, "system tuning: released hold restored on client request"));
    return SystemTuningResponse{};
  }
  const bool foreign = held ? client::lane_owner_is_foreign(held->owner, client)
                            : is_foreign(load_system_tuning_journal().value_or(std::nullopt), client);
  if (!foreign) TRY(restore_system_tuning(held, "restored by the client"));
  return SystemTuningResponse{};
}

void SystemTuning::recover_system_tuning_at_start() {
  auto loaded = load_system_tuning_journal();
  Held held = slot_.lock();
  if (!loaded && foundation::is_failed_read(loaded.error())) return hold_unread_journal(held, loaded.error());
  take_up_at_start(held, std::move(loaded));
}

void SystemTuning::take_up_at_start(Held& held, Result<std::optional<Journal>> loaded) {
  if (!loaded) return append_service_log("system tuning: unreadable journal: {}", loaded.error());
  if (!*loaded) return;
  Journal& journal = **loaded;
  const client::LaneOwner owner = owner_of(journal);

  if (!journal.released && lanes::owner_is_proven_alive(owner)) {
    held.store({std::move(journal), owner, WifiHold::open()});
    if (watch_or_restore(held)) append_service_log("system tuning: adopted after a service restart");
  } else if (const auto restored = restore_system_tuning_values(journal)) {
    append_service_log("system tuning: restored after a crash");
  } else {
    append_service_log("system tuning: startup restore failed: {}", restored.error());
    hold_for_retry(held, std::move(journal));
  }
}

// The watcher reads it again as the pauses fall due, so that the lane counts as active until it has.
void SystemTuning::hold_unread_journal(Held& held, const Error& error) {
  SystemTuningState& state = held.store({.unread = foundation::UnreadRecord()});
  append_service_log(state.unread->note_failure("system tuning: journal", error, clock_.now()));
  if (const auto watching = watch(held); !watching) append_service_log(watching.error().message);
}

Result<> SystemTuning::take_up_unread_journal(Held& held) {
  auto loaded = load_system_tuning_journal();
  if (!loaded && foundation::is_failed_read(loaded.error())) {
    append_service_log(held->unread->note_failure("system tuning: journal", loaded.error(), clock_.now()));
    return fail("{}", lanes::journal_unread);
  }
  // The lane stays active until what the start would have done is done.
  take_up_at_start(held, std::move(loaded));
  if (held && held->unread) held.clear();
  return {};
}

void SystemTuning::restore_system_tuning_at_stop() {
  Held held = slot_.lock();
  if (held && held->unread && !take_up_unread_journal(held)) {
    return append_service_log("system tuning: journal not read at stop, left for the next start");
  }
  const auto restored = restore_system_tuning(held, "restored, the service is stopping");
  if (!restored) append_service_log("system tuning: restore at stop failed: {}", restored.error());
}

SystemTuning::Answer SystemTuning::apply_afresh(Held& held, const ClientContext& client) {
  // The values that an earlier journal left in place must not be taken for the user's own.
  if (std::optional<Journal> earlier = TRY(load_system_tuning_journal())) {
    if (is_foreign(earlier, client)) return fail("{}", lanes::gaming_in_use);
    TRY(restore_unheld(held, *std::move(earlier)));
  }
  held.store(TRY(apply_system_tuning(client)));
  TRY(watch_or_restore(held));

  const protocol::SystemTuningStatus status = read_system_tuning_status(*held);
  append_service_log("system tuning: applied (Wi-Fi scan off {}, streaming {}, Wi-Fi power {}, USB {})",
                     status.wifi_scan, status.wifi_streaming, status.wifi_power, status.usb_power);
  return SystemTuningResponse{status};
}

// On a copy, so that a client that is refused does not reach the disk with the journal's next write.
Result<> SystemTuning::take_over(Held& held, const ClientContext& client) {
  Journal journal = held->journal;
  journal.owner_pid = client.pid;
  journal.owner_started_at = client.created_at;
  TRY(write_system_tuning_journal(journal));

  held->journal = std::move(journal);
  held->owner = client::capture_lane_owner(client);
  TRY(watch_or_restore(held));
  append_service_log("system tuning: taken over by a new client");
  return {};
}

Result<> SystemTuning::watch(Held& held) {
  const auto each_pass = [this](Held& watched) { look(watched); };
  return held.watch(held->owner, watch_period, each_pass).context("system tuning: owner watch failed");
}

// Settings that nobody watches over would outlast their owner.
Result<> SystemTuning::watch_or_restore(Held& held) {
  const auto watching = watch(held);
  if (!watching) restore_system_tuning(held, "restored, the owner cannot be watched").ignore();
  return watching;
}

void SystemTuning::look(Held& held) {
  if (held->unread) {
    if (held->unread->is_due(clock_.now())) take_up_unread_journal(held).ignore();
  } else if (held->retry_due) {
    retry_restore(held, "system tuning: released hold restored").ignore();
  } else if (!client::owner_alive(held->owner)) {
    const auto restored = restore_system_tuning(held, "owner exited, restored");
    if (!restored) append_service_log("system tuning: restore failed: {}", restored.error());
  } else if (++held->passes % passes_per_upkeep == 0) {
    keep_up(*held);
  }
}

Result<> SystemTuning::restore_system_tuning(Held& held, std::string_view reason) {
  if (held) {
    TRY(restore_held(held));
  } else if (std::optional<Journal> journal = TRY(load_system_tuning_journal())) {
    TRY(restore_unheld(held, *std::move(journal)));
  } else {
    return {};
  }
  append_service_log("system tuning: {}", reason);
  return {};
}

Result<> SystemTuning::retry_restore(Held& held, std::string_view news) {
  if (clock_.now() < held->retry_due) {
    return fail(
        "Windows TUN service ещё восстанавливает прежние настройки Windows; оптимизация применится после "
        "восстановления");
  }
  TRY(restore_held(held));
  append_service_log(news);
  return {};
}

Result<> SystemTuning::restore_held(Held& held) {
  held->wifi.reset();
  const auto restored = restore_system_tuning_values(held->journal);
  if (restored) {
    held.clear();
  } else {
    schedule_system_tuning_retry(*held);
  }
  return restored;
}

Result<> SystemTuning::restore_unheld(Held& held, Journal journal) {
  const auto restored = restore_system_tuning_values(journal);
  if (!restored) hold_for_retry(held, std::move(journal));
  return restored;
}

// Without a watcher, the next request or the stop makes the next attempt.
void SystemTuning::hold_for_retry(Held& held, Journal journal) {
  const client::LaneOwner owner = owner_of(journal);
  schedule_system_tuning_retry(held.store({std::move(journal), owner}));
  if (const auto watching = watch(held); !watching) append_service_log(watching.error().message);
}

void SystemTuning::schedule_system_tuning_retry(SystemTuningState& state) const {
  if (!state.retry_due) append_service_log("system tuning: restore failed, released; retrying");
  state.retry_due = clock_.now() + retry_delay(state.journal);
}

}  // namespace system_tuning
