// What each filter of a transition must look like, and the judgement of what the engine really holds under its key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/wfp/filter_set.hpp"
#include "service/wfp/native_filter.hpp"

namespace wfp {

struct ExpectedFilter {
  GUID key;
  std::optional<std::uint64_t> id;
  Rule rule;
  Layer layer;

  NativeFilter native() const;
};

Result<std::vector<ExpectedFilter>> expected_filters(const FilterSet& set);

// Nothing when the filter is the expected one in every respect; otherwise each respect, for the operator.
std::optional<std::string> find_differences(const FWPM_FILTER0& found, const ExpectedFilter& expected);

bool is_ours(const FWPM_PROVIDER0& provider);
bool is_ours(const FWPM_SUBLAYER0& sublayer);
// By its provider and sublayer alone, whatever it does.
bool is_ours(const FWPM_FILTER0& filter);

}  // namespace wfp
