// The stand-in filtering engine as a unit test sees it. Each `FilterEngine` starts out empty and healthy.
#pragma once

#include "common/json/codec.hpp"
#include "common/win/registry.hpp"
#include "common/win/tree_below.hpp"
#include "tests/standins/fwpuclnt/policy.hpp"
#include "tests/support/scratch.hpp"

class FilterEngine {
 public:
  static constexpr std::string_view store =
      R"(SYSTEM\CurrentControlSet\Services\BFE\Parameters\Policy\Persistent\Filter)";

  FilterEngine() {
    win::remove_at(folder_).ignore();
    win::remove_registry_tree(HKEY_LOCAL_MACHINE, store).ignore();
    set_policy({});
  }

  standin::Policy policy() const {
    return MUST(json::from_text<standin::Policy>(MUST(win::read_file(folder_ / "policy.json"))));
  }
  void set_policy(const standin::Policy& policy) const { put_file(folder_ / "policy.json", json::to_text(policy)); }

  // The same for as long as nothing is committed that changes the policy.
  std::string fingerprint() const { return json::to_text(policy()); }
  std::size_t filter_count() const { return policy().filters.size(); }

  // After `skip` more calls of the function, the next `times` return the code.
  void fail(std::string call, std::uint32_t code, std::uint64_t skip = 0, std::uint64_t times = 1) const {
    const standin::Fault fault{std::move(call), skip, times, standin::Fault::Effect::fail, code};
    put_file(folder_ / "faults.json", json::to_text(std::vector{fault}));
  }

 private:
  const win::Path folder_{R"(C:\wfp)"};
};
