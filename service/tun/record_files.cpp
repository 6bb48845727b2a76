#include "service/tun/record_files.hpp"

#include "service/foundation/folders.hpp"
#include "service/supervisor/run_identity.hpp"

namespace tun {

using namespace protocol;

namespace {

template <class Record>
RecordFiles::Found<Record> read(RecordStore& store, RecordFile file, Result<Record> (*parse)(std::string_view)) {
  const auto text = TRY(store.read(file));
  if (!text) return std::nullopt;
  return TRY(parse(*text).context("{} повреждён", record_label(file)));
}

}  // namespace

RecordFiles::Found<DurableRuntime> RecordFiles::read_runtime_marker(ExpectedSid sid) {
  auto marker = TRY(read(store_, RecordFile::runtime_marker, parse_durable_runtime));
  if (marker) marker = TRY(check_runtime_marker(*marker, sid));
  return marker;
}

RecordFiles::Found<DurableStartCompletion> RecordFiles::read_start_completion(ExpectedSid sid) {
  auto receipt = TRY(read(store_, RecordFile::start_completion, parse_start_completion));
  if (receipt) TRY(validate_start_completion(*receipt, sid, check_pending_run_));
  return receipt;
}

RecordFiles::Found<DurableTransitionCompletion> RecordFiles::read_transition_completion(ExpectedSid sid) {
  auto receipt = TRY(read(store_, RecordFile::transition_completion, parse_transition_completion));
  if (receipt) TRY(check_transition_completion(*receipt, sid));
  return receipt;
}

RecordFiles::Found<DurableTransitionBarrier> RecordFiles::read_transition_barrier(ExpectedSid sid) {
  auto record = TRY(read(store_, RecordFile::transition_barrier, parse_durable_barrier));
  if (record) TRY(check_durable_barrier(*record, sid, check_pending_run_));
  return record;
}

Result<> RecordFiles::write(const DurableRuntime& marker) {
  TRY(check_runtime_identity(marker.run, marker.run.owner_sid));
  return store_.write(RecordFile::runtime_marker, serialize(marker));
}

Result<> RecordFiles::write(const DurableStartCompletion& receipt) {
  TRY(validate_start_completion(receipt, {}, check_pending_run_));
  return store_.write(RecordFile::start_completion, serialize(receipt));
}

Result<> RecordFiles::write(const DurableTransitionCompletion& receipt) {
  TRY(check_transition_completion(receipt, {}));
  return store_.write(RecordFile::transition_completion, serialize(receipt));
}

Result<> RecordFiles::write(const DurableTransitionBarrier& record) {
  TRY(check_durable_barrier(record, {}, check_pending_run_));
  return store_.write(RecordFile::transition_barrier, serialize(record));
}

RecordFiles& system_record_files() {
  static FolderRecordStore store(foundation::service_data_dir());
  static RecordFiles files(store, supervisor::check_pending_run);
  return files;
}

}  // namespace tun
