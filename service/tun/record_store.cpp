#include "service/tun/record_store.hpp"

#include <array>
#include <utility>

#include "common/win/error.hpp"
#include "common/win/file.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/protocol/record_names.hpp"

namespace tun {
namespace {

using protocol::max_record_size;

struct Names {
  std::string_view file;
  std::string_view label;
};

constexpr std::array<Names, 4> names{{
    {protocol::runtime_marker_name, "marker Windows TUN runtime"},
    {protocol::start_completion_name, "receipt Windows TUN start"},
    {protocol::transition_completion_name, "receipt завершения Windows TUN transition"},
    {protocol::transition_barrier_name, "receipt Windows TUN transition"},
}};

Result<win::Metadata> inspect(const win::Path& path, RecordFile file) {
  return win::link_metadata(path).context("не удалось проверить {}", record_label(file));
}

}  // namespace

std::string_view record_file_name(RecordFile file) {
  return names[std::to_underlying(file)].file;
}

std::string_view record_label(RecordFile file) {
  return names[std::to_underlying(file)].label;
}

Result<win::Path> FolderRecordStore::path_of(RecordFile file) const {
  if (!folder_) return folder_;
  return *folder_ / record_file_name(file);
}

Result<std::optional<std::string>> FolderRecordStore::read(RecordFile file) {
  const win::Path path = TRY(path_of(file));
  const auto entry = TRY(win::if_found(inspect(path, file)));
  if (!entry) return std::nullopt;
  if (!entry->is_plain_file() || entry->size == 0 || entry->size > max_record_size) {
    return fail("{} небезопасен", record_label(file));
  }
  return TRY(win::read_file(path, max_record_size).context("не удалось прочитать {}", record_label(file)));
}

Result<> FolderRecordStore::write(RecordFile file, std::string_view text) {
  if (text.size() > max_record_size) return fail("{} превышает допустимый размер", record_label(file));
  return foundation::write_record_durable(TRY(path_of(file)), text);
}

Result<> FolderRecordStore::remove(RecordFile file) {
  return foundation::remove_file_durable(TRY(path_of(file)));
}

Result<bool> FolderRecordStore::may_exist(RecordFile file) {
  const auto entry = inspect(TRY(path_of(file)), file);
  if (entry || entry.error().code == ERROR_ACCESS_DENIED) return true;
  if (win::is_not_found(entry.error())) return false;
  return fail(entry.error());
}

}  // namespace tun
