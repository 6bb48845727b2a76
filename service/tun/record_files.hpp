// The tunnel's four records. One that fails its check is never written, never trusted and never deleted by its reader.
#pragma once

#include "service/tun/record_checks.hpp"
#include "service/tun/record_store.hpp"

namespace tun {

class RecordFiles {
 public:
  template <class Record>
  using Found = Result<std::optional<Record>>;

  RecordFiles(RecordStore& store, PendingRunCheck check_pending_run)
      : store_(store), check_pending_run_(check_pending_run) {}

  RecordStore& store() const { return store_; }
  // The same records and checks, reached through another store.
  RecordFiles through(RecordStore& store) const { return {store, check_pending_run_}; }

  Found<protocol::DurableRuntime> read_runtime_marker(ExpectedSid sid = {});
  Found<protocol::DurableStartCompletion> read_start_completion(ExpectedSid sid = {});
  Found<protocol::DurableTransitionCompletion> read_transition_completion(ExpectedSid sid = {});
  Found<protocol::DurableTransitionBarrier> read_transition_barrier(ExpectedSid sid = {});

  Result<> write(const protocol::DurableRuntime& marker);
  Result<> write(const protocol::DurableStartCompletion& receipt);
  Result<> write(const protocol::DurableTransitionCompletion& receipt);
  Result<> write(const protocol::DurableTransitionBarrier& record);

  Result<> remove(RecordFile file) { return store_.remove(file); }

  // Whether a run may still be alive, as far as the files tell.
  Result<bool> probe_runtime_marker() { return store_.may_exist(RecordFile::runtime_marker); }

 private:
  RecordStore& store_;
  PendingRunCheck check_pending_run_;
};

// Those in the service's data folder.
RecordFiles& system_record_files();

}  // namespace tun
