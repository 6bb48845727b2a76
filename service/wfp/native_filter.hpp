// A rule on one layer in the engine's own structures: what is handed to the engine, and what a filter that was read
// back from it is compared with.
#pragma once

#include <list>
#include <string_view>
#include <variant>
#include <vector>

#include "service/wfp/rule.hpp"

namespace wfp {

// The engine's structures point to mutable data even where it only reads.
FWP_BYTE_BLOB as_blob(std::string_view bytes);
std::string_view as_bytes(const FWP_BYTE_BLOB& blob);
FWPM_DISPLAY_DATA0 display_data(const wchar_t* name, const wchar_t* description = nullptr);

// It points into the rule and the sublayer, which must outlive it. Without a key, the engine chooses one.
class NativeFilter {
 public:
  NativeFilter(const Sublayer& sublayer, const Rule& rule, const Layer& layer, const GUID& key = {});
  NativeFilter(const NativeFilter&) = delete;
  NativeFilter& operator=(const NativeFilter&) = delete;

  const FWPM_FILTER0& get() const { return filter_; }

  // The same layer, weight, action and conditions, those in any order.
  bool does_the_same_as(const FWPM_FILTER0& other) const;

 private:
  FWP_CONDITION_VALUE0 encode(const Condition& condition);
  template <class T>
  T* keep(T value) {
    return &std::get<T>(pointees_.emplace_back(value));
  }

  FWPM_FILTER0 filter_{};
  std::vector<FWPM_FILTER_CONDITION0> conditions_;
  std::list<std::variant<UINT64, FWP_BYTE_BLOB, FWP_V4_ADDR_AND_MASK, FWP_V6_ADDR_AND_MASK>> pointees_;
};

}  // namespace wfp
