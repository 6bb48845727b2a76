// The QoS scripts without PowerShell.
#pragma once

#include <atomic>
#include <functional>

#include "common/base/guarded.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/qos_store.hpp"

class FakeQos : public qos::ScriptRunner {
 public:
  Result<qos::PowerShellJobOutput> run_powershell_job(std::string_view script, const QosStore::Lines& lines,
                                                      qos::ScriptKind kind) override {
    const auto is_ended = [&] {
      return everything_.stop_requested() || (kind == qos::ScriptKind::creating && creation_.stop_requested());
    };
    if (before_run) before_run(lines, kind);
    runs.lock()->push_back(lines);
    eventually([&] { return !hangs || is_ended(); });
    if (is_ended()) return qos::PowerShellJobOutput{.exit_code = 1};
    if (broken) return fail("no PowerShell");
    return store.lock()->run(script, lines);
  }

  std::size_t run_count() const { return runs.lock()->size(); }
  QosStore::Lines last_run() const { return runs.lock()->back(); }
  std::size_t policy_count() const { return store.lock()->policies.size(); }

  base::Guarded<QosStore> store;
  base::Guarded<std::vector<QosStore::Lines>> runs;
  std::atomic<bool> hangs;
  std::atomic<bool> broken;
  std::function<void(const QosStore::Lines&, qos::ScriptKind)> before_run;
};
