// An armed kill switch in the filtering engine: a dynamic session, and the permits that it holds beside the base rules.
// Each change is one transaction, and a failed one changes nothing here or in the engine. The block ends with the
// object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/lanes/kill_switch/programs.hpp"
#include "service/lanes/kill_switch/rules.hpp"
#include "service/protocol/kill_switch.hpp"
#include "service/wfp/engine.hpp"

namespace kill_switch {

inline constexpr std::size_t max_cores = 8;

struct Adapter {
  std::string alias;
  std::uint64_t luid;
  bool operator==(const Adapter&) const = default;
};

class Block {
 public:
  // The cores are permitted in the transaction that raises the block, so a running tunnel keeps its connections. Its
  // pauses before another try of a busy engine are measured on `clock`.
  static Result<Block> arm(const Path& client, const Programs& cores, base::Clock& clock);

  // Neither permits a program twice. The oldest core makes room for one too many.
  Result<> permit_client(const Path& client);
  Result<> permit_core(const Path& core);

  // Each replaces what was permitted before, and leaves the engine alone when that is the same.
  Result<> set_adapter(const std::optional<Adapter>& adapter);
  Result<> set_helpers(const NamedPrograms& helpers) { return set_programs(helpers_, helpers); }
  Result<> set_gaming_apps(const NamedPrograms& apps) { return set_programs(gaming_apps_, apps); }
  Result<> set_tailnet(bool permitted);

  const Programs& gaming_apps() const { return gaming_apps_.subject; }
  bool permits_tailnet() const { return tailnet_.subject; }
  protocol::KillSwitchStatus status() const;

 private:
  using FilterIds = std::vector<wfp::FilterId>;

  template <class Subject>
  struct Permit {
    Subject subject{};
    FilterIds filters;
  };

  Block(wfp::Engine session, base::Clock& clock) : session_(std::move(session)), clock_(&clock) {}

  Result<> in_one_transaction(const std::function<Result<>()>& change) const;
  Result<FilterIds> add(const Rules& rules) const;
  Result<FilterIds> exchange(const FilterIds& old, const Rules& rules, std::string_view deletion) const;
  template <class Subject>
  Result<> replace(Permit<Subject>& permit, const Subject& subject, const Rules& rules);
  Result<> set_programs(Permit<Programs>& permit, const NamedPrograms& programs);

  wfp::Engine session_;
  base::Clock* clock_;
  Programs clients_;
  std::vector<Permit<Path>> cores_;  // the oldest first
  Permit<std::optional<Adapter>> adapter_;
  Permit<Programs> helpers_;
  Permit<Programs> gaming_apps_;
  Permit<bool> tailnet_;
};

}  // namespace kill_switch
