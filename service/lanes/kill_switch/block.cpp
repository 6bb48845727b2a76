/*
 * Turns each permit into filters of one engine session and remembers their IDs, so that it can be
 * taken back later. The setters compare the wanted subject with the remembered one, build the
 * rules and hand them to `exchange`, which deletes the old filters and adds the new ones in one
 * transaction. They change the members only after that has succeeded, so the lists describe what
 * the engine holds.
 */
#include "service/lanes/kill_switch/block.hpp"

#include <algorithm>

#include "common/base/retry.hpp"
#include "service/lanes/kill_switch/request_checks.hpp"

namespace kill_switch {
namespace {

template <class T>
Result<T> accepted(std::string_view what, Result<T> result) {
  return wfp::explain(std::move(result),
                      fmt::format("Windows Filtering Platform отклонила {} блокировки интернета без VPN", what));
}

}  // namespace

Result<Block> Block::arm(const Path& client, const Programs& cores, base::Clock& clock) {
  Block block(TRY(accepted("сеанс", wfp::Engine::open(wfp::Engine::Session::dynamic, clock))), clock);
  Rules rules = TRY(base_rules());
  rules.push_back(TRY(program_rule(client)));
  TRY(block.in_one_transaction([&]() -> Result<> {
    TRY(accepted("подуровень", block.session_.add_sublayer(sublayer)));
    TRY(block.add(rules));
    // The change may run a second time, and the IDs of the first run went with its transaction.
    // Without this each core would be listed twice, once with dead filters.
    block.cores_.clear();
    for (const Path& core : cores) {
      const wfp::Rule rule = TRY(local_system_program_rule(core));
      FilterIds filters = TRY(block.add({rule}));
      block.cores_.push_back({core, std::move(filters)});
    }
    return {};
  }));
  block.clients_.push_back(client);
  return block;
}

Result<> Block::permit_client(const Path& client) {
  if (lists_program(clients_, client)) return {};
  const wfp::Rule rule = TRY(program_rule(client));
  TRY(exchange({}, {rule}, {}));
  clients_.push_back(client);
  return {};
}

Result<> Block::permit_core(const Path& core) {
  if (std::ranges::any_of(cores_, [&](const auto& permit) { return same_path(permit.subject, core); })) return {};
  // With eight cores listed, a ninth takes the place of the first: the old filters go and the new
  // ones come in the same transaction, and the list follows only on success. A failure thus leaves
  // all eight permitted and listed.
  const bool full = cores_.size() >= max_cores;
  const wfp::Rule rule = TRY(local_system_program_rule(core));
  FilterIds filters = TRY(exchange(full ? cores_.front().filters : FilterIds(), {rule}, "удаление правила ядра"));
  if (full) cores_.erase(cores_.begin());
  cores_.push_back({core, std::move(filters)});
  return {};
}

Result<> Block::set_adapter(const std::optional<Adapter>& adapter) {
  if (adapter == adapter_.subject) return {};
  // No adapter means no rules, so the exchange then only deletes the old filters.
  return replace(adapter_, adapter, adapter ? adapter_rules(adapter->luid) : Rules());
}

Result<> Block::set_tailnet(bool permitted) {
  if (permitted == tailnet_.subject) return {};
  return replace(tailnet_, permitted, permitted ? tailnet_rules() : Rules());
}

Result<> Block::set_programs(Permit<Programs>& permit, const NamedPrograms& programs) {
  Programs paths;
  Rules rules;
  for (const auto& [path, app_id] : programs) {
    paths.push_back(path);
    rules.push_back(program_rule(app_id));
  }
  // The paths alone decide, in their order: the same programs listed in another order are
  // exchanged anew.
  if (same_program_list(paths, permit.subject)) return {};
  return replace(permit, paths, rules);
}

protocol::KillSwitchStatus Block::status() const {
  return {.lane = lane_version,
          .armed = true,
          .tun_interface = adapter_.subject ? std::optional(adapter_.subject->alias) : std::nullopt,
          .cores = static_cast<std::uint16_t>(cores_.size()),
          .helpers = static_cast<std::uint16_t>(helpers_.subject.size()),
          .gaming_apps = static_cast<std::uint16_t>(gaming_apps_.subject.size())};
}

// `change` may run twice: a commit that finds the engine in use is tried once more from the beginning.
Result<> Block::in_one_transaction(const std::function<Result<>()>& change) const {
  bool commit_found_engine_in_use = false;
  const auto attempt = [&]() -> Result<> {
    // Reset for the second run, which may fail before its commit: a stale true would make that
    // failure pass for a busy engine.
    commit_found_engine_in_use = false;
    wfp::Transaction transaction = TRY(accepted("транзакцию", session_.begin()));
    TRY(change());
    auto committed = transaction.commit();
    // Read from the bare result, before `accepted` moves it into an explained one.
    commit_found_engine_in_use = wfp::failed_with(committed, FWP_E_IN_USE);
    return accepted("фиксацию правил", std::move(committed));
  };
  return base::retry_times(*clock_, 2, wfp::retry_pause, attempt,
                           [&](const Result<>&) { return commit_found_engine_in_use; });
}

Result<Block::FilterIds> Block::add(const Rules& rules) const {
  FilterIds filters;
  for (const wfp::Rule& rule : rules) {
    for (const wfp::Layer& layer : wfp::all_layers) {
      // A rule yields one filter for each layer that it covers, so there may be more IDs than
      // rules.
      if (rule.covers(layer)) filters.push_back(TRY(accepted("правило", session_.add_filter({sublayer, rule, layer}))));
    }
  }
  return filters;
}

Result<Block::FilterIds> Block::exchange(const FilterIds& old, const Rules& rules, std::string_view deletion) const {
  FilterIds filters;
  TRY(in_one_transaction([&]() -> Result<> {
    for (const wfp::FilterId id : old) TRY(accepted(deletion, session_.delete_filter(id)));
    // Assigned, not appended, so a second run leaves no IDs of the first.
    filters = TRY(add(rules));
    return {};
  }));
  return filters;
}

template <class Subject>
Result<> Block::replace(Permit<Subject>& permit, const Subject& subject, const Rules& rules) {
  permit.filters = TRY(exchange(permit.filters, rules, "удаление правила"));
  permit.subject = subject;
  return {};
}

}  // namespace kill_switch
