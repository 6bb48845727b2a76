#include "service/tun/barrier.hpp"

#include "common/base/bytes.hpp"
#include "common/base/text.hpp"
#include "common/win/path_key.hpp"

namespace tun {
namespace {

using wfp::FilterSetState;
using win::Path;
using win::same_path;

Result<bool> is_applied(Turn& turn, const wfp::FilterSet& set, std::string_view name) {
  const FilterSetState state = TRY(turn.filters.filter_set_state(set));
  if (state == FilterSetState::partial) {
    return fail("WFP {} Windows TUN transition частично применён; recovery остановлена fail-closed", name);
  }
  if (state == FilterSetState::foreign) {
    return fail("WFP {} Windows TUN transition принадлежит другому владельцу", name);
  }
  return state == FilterSetState::complete;
}

// What the permit will name is measured in the stage, where the client can no longer change it.
Result<TransitionBootstrapCore> describe_staged_core(Turn& turn, const SourceFile& core, const Path& staged_core,
                                                     std::string_view pin) {
  const StagedCore staged = TRY(turn.cores.measure_staged_core(staged_core));
  if (!same_path(staged.path, Path(turn.transition->pending_run->cleanup_path) / core.file_name)) {
    return fail("Windows TUN transition получила core вне protected staged runtime");
  }
  if (staged.size != core.size || !base::equals_ignore_ascii_case(staged.sha256, pin)) {
    return fail("staged Windows TUN core не прошёл pinned SHA-256");
  }
  const std::string app_id = TRY(turn.filters.bootstrap_core_app_id(staged.path));
  auto keys = TRY(turn.names.new_filter_keys(core_permit_count));
  return TransitionBootstrapCore{staged.path.text(), core.file_name,          std::string(pin),
                                 staged.size,        base::to_base64(app_id), std::move(keys)};
}

Result<> install_and_activate(Turn& turn, Result<wfp::FilterSet> set) {
  TRY(turn.filters.install_transition_filters(TRY(set)));
  return activate(turn, *turn.transition);
}

}  // namespace

std::optional<std::size_t> find_staged_permit(const Transition& transition, const ServiceRun& run) {
  for (std::size_t index = 0; index < transition.bootstrap_cores.size(); ++index) {
    const TransitionBootstrapCore& core = transition.bootstrap_cores[index];
    if (same_path(Path(core.path), Path(run.cleanup_path) / core.file_name)) return index;
  }
  return std::nullopt;
}

Result<> save_transition(Turn& turn, Transition next) {
  TRY(turn.files.write(next));
  turn.transition = std::move(next);
  return {};
}

Result<> persist_transition_phase(Turn& turn, TransitionPhase phase) {
  Transition next = *turn.transition;
  next.phase = phase;
  return save_transition(turn, std::move(next));
}

Result<> remove_transition_barrier(Turn& turn) {
  TRY(turn.files.remove(RecordFile::transition_barrier));
  turn.transition.reset();
  return {};
}

Result<> activate(Turn& turn, Transition next) {
  next.phase = Active{};
  TRY(turn.files.write(next));
  TRY(verify_transition_filters(turn, next));
  turn.transition = std::move(next);
  return {};
}

Result<> verify_transition_filters(const World& world, const Transition& transition) {
  const auto sets = TRY(wfp::all_filter_sets(transition));
  for (const wfp::FilterSet& set : sets) TRY(world.filters.read_back_filter_set(set));
  return {};
}

Result<> require_active_transition(const World& world, const Transition& transition) {
  if (!in_phase<Active>(transition)) return fail("Windows TUN transition требует завершить сохранённую фазу WFP");
  return verify_transition_filters(world, transition);
}

Result<> record_new_transition(Turn& turn, TransitionBarrier barrier, TransitionOwner owner) {
  Transition next{.phase = ApplyingBaseline{}, .barrier = std::move(barrier), .owner = std::move(owner)};
  next.baseline_filters = TRY(turn.names.new_filter_keys(baseline_filter_count));
  TRY(turn.filters.probe_engine());
  return save_transition(turn, std::move(next));
}

Result<> apply_transition_baseline(Turn& turn) {
  if (!in_phase<ApplyingBaseline>(*turn.transition)) {
    return fail("Windows TUN transition не находится в фазе применения baseline");
  }
  return install_and_activate(turn, wfp::baseline_set(*turn.transition));
}

Result<bool> verify_transition_applying(Turn& turn) {
  Transition next = *turn.transition;
  if (const auto* bootstrap = std::get_if<ApplyingBootstrap>(&next.phase)) {
    if (bootstrap->index >= next.bootstrap_cores.size()) {
      return fail("receipt Windows TUN transition потерял applying bootstrap permit");
    }
    const auto core = next.bootstrap_cores.begin() + static_cast<std::ptrdiff_t>(bootstrap->index);
    const wfp::FilterSet permit = TRY(wfp::permit_set(*core));
    if (!TRY(is_applied(turn, permit, "bootstrap"))) next.bootstrap_cores.erase(core);
  } else if (in_phase<ApplyingBaseline>(next)) {
    const wfp::FilterSet baseline = TRY(wfp::baseline_set(next));
    if (!TRY(is_applied(turn, baseline, "baseline"))) return false;
  } else {
    return fail("Windows TUN transition не находится в applying-фазе");
  }
  TRY(activate(turn, std::move(next)));
  return true;
}

Result<> resume_transition(Turn& turn) {
  if (is_applying(*turn.transition) && !TRY(verify_transition_applying(turn))) {
    if (auto applied = apply_transition_baseline(turn); !applied) {
      const auto settled = verify_transition_applying(turn);
      if (!settled) return fail(join_errors(applied.error(), settled.error()));
      if (!*settled) return applied;
    }
  }
  return require_active_transition(turn, *turn.transition);
}

Result<> bootstrap_transition_wfp(Turn& turn, const SourceFile& core, const Path& staged_core, std::string_view pin) {
  Transition next = *turn.transition;
  TRY(require_active_transition(turn, next));
  if (!next.bootstrap_cores.empty()) {
    return fail("Windows TUN transition ожидает protected stop предыдущего кандидата перед следующим");
  }
  if (!next.pending_run) return fail("Windows TUN transition не содержит pending staged runtime");
  next.bootstrap_cores.push_back(TRY(describe_staged_core(turn, core, staged_core, pin)));
  next.phase = ApplyingBootstrap{0};
  TRY(save_transition(turn, std::move(next)));

  auto installed = install_and_activate(turn, wfp::permit_set(turn.transition->bootstrap_cores.front()));
  if (installed) return {};
  const auto settled = verify_transition_applying(turn);
  return settled ? installed : fail(join_errors(installed.error(), settled.error()));
}

}  // namespace tun
