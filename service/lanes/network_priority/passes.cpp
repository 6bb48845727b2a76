#include "service/lanes/network_priority/passes.hpp"

#include "common/base/failures.hpp"
#include "service/foundation/log.hpp"
#include "service/foundation/unread_record.hpp"
#include "service/lanes/network_priority/policy_store.hpp"

namespace network_priority {
namespace {

using foundation::append_service_log;

std::uint16_t count_kind(const Policies& policies, std::string_view kind) {
  return std::ranges::count_if(policies, [&](const PolicySpec& policy) { return is_of_kind(policy, kind); });
}

// The journal that covers both what was done before and what this pass may do.
Journal announce(Journal journal, const WantedSet& wanted, const client::LaneOwner& owner) {
  journal.version = journal_version;
  journal.owner_pid = owner.pid;
  journal.owner_started_at = owner.created_at;
  journal.restored = false;
  for (const PolicySpec& policy : wanted.policies) {
    if (!contains(journal.policies, policy)) journal.policies.push_back(policy);
  }
  if (wanted.delivery_limits && !journal.limits_checked && !delivery_key_exists()) journal.created_do_key = true;
  return journal;
}

Result<> impose_delivery_limits(Journal& journal) {
  const win::RegistryKey key = TRY(create_delivery_key());
  journal.values = plan_delivery_limits(key);
  journal.limits_checked = true;
  auto journalled = write_network_priority_journal(journal);
  if (journalled) {
    write_delivery_limits(key, journal.values);
  } else {
    journal.values.clear();
    if (journal.created_do_key) delete_key_if_empty(delivery_key);
  }
  return journalled;
}

Result<> lift_delivery_limits(Journal& journal) {
  TRY(restore_delivery_optimization_values(journal.values));
  journal.values.clear();
  journal.limits_checked = false;
  if (journal.created_do_key) {
    delete_key_if_empty(delivery_key);
    journal.created_do_key = delivery_key_exists();
  }
  return {};
}

void update_delivery_limits(Journal& journal, bool wanted) {
  if (wanted == journal.limits_checked) return;
  if (wanted) {
    const auto imposed = impose_delivery_limits(journal);
    if (!imposed) append_service_log("network priority: DO limits skipped: {}", imposed.error());
  } else if (const auto lifted = lift_delivery_limits(journal)) {
    write_journal_or_log(journal);
  } else {
    append_service_log("network priority: DO limits kept: {}", lifted.error());
  }
}

void remove_stale_policies(qos::ScriptRunner& scripts, Journal& journal, const Policies& wanted) {
  const auto failure = remove_policies(scripts, list_stale_policies(journal.policies, wanted), Sweep::no);
  journal.policies = wanted;
  if (failure) {
    append_service_log("network priority: stale policies kept: {}", failure->message);
    std::ranges::copy(failure->left, std::back_inserter(journal.policies));
  }
  write_journal_or_log(journal);
}

void log_hold(const Hold& hold) {
  const protocol::NetworkPriorityStatus summary = summarize(hold);
  append_service_log(
      "network priority: held (ActiveStore): relay ranges {}, direct ranges {}, Discord {}, DO {}, upload limit {} "
      "bit/s, game TCP exemptions {}, LAN exemptions {}",
      summary.marked_relays, summary.marked_direct, summary.marked_discord, summary.delivery_optimization,
      summary.upload_limit_bits_per_second, summary.exempt_game_tcp, count_kind(hold.in_place, "lan"));
}

// Takes out of the journal whatever comes back. A failure of one step does not keep the other from being tried.
Result<> undo_changes(qos::ScriptRunner& scripts, Journal& journal) {
  base::Failures failures;
  const auto failure = remove_policies(scripts, journal.policies, Sweep::yes);
  journal.policies = failure ? failure->left : Policies();
  if (failure) failures.add(failure->message);
  failures.note(lift_delivery_limits(journal));
  TRY(failures.result());

  if (journal.created_qos_key) delete_key_if_empty(qos_key);
  journal = {.restored = true};
  return {};
}

}  // namespace

protocol::NetworkPriorityStatus summarize(const Hold& hold) {
  const auto limit = std::ranges::find_if(hold.in_place, is_limit);
  return {
      .marked_relays = count_kind(hold.in_place, "relay"),
      .marked_direct = count_kind(hold.in_place, "direct"),
      .marked_discord = count_kind(hold.in_place, "discord"),
      .delivery_optimization = hold.delivery_optimization,
      .upload_limit_bits_per_second = limit == hold.in_place.end() ? 0 : limit->throttle.value_or(0),
      .exempt_game_tcp = count_kind(hold.in_place, "pass"),
  };
}

Hold apply_network_priority_policies(qos::ScriptRunner& scripts, const WantedSet& wanted, Hold before,
                                     const client::LaneOwner& owner) {
  Journal journal = announce(before.journal.value_or(Journal()), wanted, owner);
  if (!write_journal_or_log(journal)) return before;

  update_delivery_limits(journal, wanted.delivery_limits);
  Policies in_place = create_policies(scripts, wanted.policies, before.in_place);
  remove_stale_policies(scripts, journal, wanted.policies);

  Hold after{std::move(journal), std::move(in_place), wanted.delivery_limits && delivery_limits_in_force()};
  log_hold(after);
  return after;
}

std::optional<Journal> restore_network_priority(qos::ScriptRunner& scripts, Journal journal) {
  if (!journal.restored) {
    const Journal before = journal;
    if (const auto undone = undo_changes(scripts, journal); !undone) {
      if (journal != before) write_journal_or_log(journal);
      append_service_log("network priority: restore failed: {}", undone.error());
      return journal;
    }
  }
  if (const auto removed = remove_network_priority_journal(); !removed) {
    append_service_log("network priority: restored, journal not deleted: {}", removed.error());
    return journal;
  }
  append_service_log("network priority: restored");
  return std::nullopt;
}

void restore_network_priority_at_uninstall(base::Clock& clock) {
  qos::PowerShellRunner scripts;
  // A journal that is still here afterwards keeps the data folder, which goes after this.
  const auto loaded = foundation::read_patiently(
      clock, 10s, [] { return load_or_salvage_journal("network priority: unreadable journal at uninstall"); });
  if (!loaded) {
    return append_service_log("network priority: journal not read at uninstall, left as is: {}", loaded.error());
  }
  if (const auto& journal = *loaded; journal && restore_network_priority(scripts, *journal)) {
    append_service_log("network priority: restore at uninstall failed, left as is");
  }
}

}  // namespace network_priority
