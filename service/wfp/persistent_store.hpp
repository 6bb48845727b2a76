// The last resort when the filtering engine does not answer: taking our filters out of the registry key from which the
// engine loads them at boot. It takes effect only after a restart.
#pragma once

#include <cstddef>
#include <string>

#include "service/wfp/filter_set.hpp"

namespace wfp {

struct BfePurgeStats {
  std::size_t scanned = 0;
  std::size_t deleted_named = 0;
  std::size_t deleted_matched = 0;
  std::size_t kept_referenced = 0;
  std::size_t failed = 0;  // values that could not be read or deleted: blocking filters may remain

  bool operator==(const BfePurgeStats&) const = default;
};

std::string format_purge_stats(const BfePurgeStats& stats);

// Deletes the filters named in `remove`, spares those named in `keep`, and deletes any other that is marked as ours.
Result<BfePurgeStats> purge_bfe_persistent_filters(const FilterKeys& remove, const FilterKeys& keep);

// For a caller that is about to forget the filters: a purge that may have left one fails, with its counts as the
// reason.
Result<BfePurgeStats> require_complete(Result<BfePurgeStats> purged);

// Whatever looks like a GUID in the tunnel's record files, which need not parse.
FilterKeys collect_receipt_filter_keys();

}  // namespace wfp
