// The tunnel's four record files, as bytes. Each is replaced whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/win/path.hpp"

namespace tun {

enum class RecordFile : std::uint8_t { runtime_marker, start_completion, transition_completion, transition_barrier };

std::string_view record_file_name(RecordFile file);
// How messages speak of the file.
std::string_view record_label(RecordFile file);

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // Nothing where there is no such file. What is not a plain file of a record's size is refused.
  virtual Result<std::optional<std::string>> read(RecordFile file) = 0;
  virtual Result<> write(RecordFile file, std::string_view text) = 0;
  // What is already gone counts as removed.
  virtual Result<> remove(RecordFile file) = 0;
  // Also true for an entry that we may not look at.
  virtual Result<bool> may_exist(RecordFile file) = 0;
};

class FolderRecordStore final : public RecordStore {
 public:
  // While the folder is not known, every operation fails with the reason.
  explicit FolderRecordStore(Result<win::Path> folder) : folder_(std::move(folder)) {}

  Result<std::optional<std::string>> read(RecordFile file) override;
  Result<> write(RecordFile file, std::string_view text) override;
  Result<> remove(RecordFile file) override;
  Result<bool> may_exist(RecordFile file) override;

 private:
  Result<win::Path> path_of(RecordFile file) const;

  Result<win::Path> folder_;
};

}  // namespace tun
