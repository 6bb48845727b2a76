#include "service/setup/carried_records.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "common/base/bytes.hpp"
#include "common/win/file.hpp"
#include "common/win/held_folder.hpp"
#include "common/win/security.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/foundation/file_security.hpp"
#include "service/foundation/log.hpp"
#include "service/sat/journal_file.hpp"
#include "service/setup/folder_holders.hpp"

namespace setup {
namespace {

using win::HeldFolder;

constexpr std::size_t beyond_any_record = 1 << 20;

// What shows that an entry is no record of ours, rather than a record that could not be read for the moment: a link,
// a second name, a folder in a file's place or the reverse, another's file that we may not even open, or nothing.
bool is_refusal(const Error& error) {
  switch (error.code) {
    case HeldFolder::link_error:
    case HeldFolder::second_name_error:
    case ERROR_ACCESS_DENIED:
    case ERROR_DIRECTORY:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return true;
    default: return false;
  }
}

// Nothing when the entry is not a record of ours.
Result<std::optional<win::Handle>> open_if_ours(const HeldFolder& folder, std::string_view name, DWORD access) {
  auto file = folder.file(name, access | READ_CONTROL, false);
  if (!file) return is_refusal(file.error()) ? Result<std::optional<win::Handle>>(std::nullopt) : fail(file.error());
  if (!TRY(foundation::is_ours(file->get()))) return std::nullopt;
  return std::optional(*std::move(file));
}

// An open for the owner alone takes no part in sharing, so a file that another holds open, shared with nobody, is
// told apart first: another's stays out of it, and only a record of ours that cannot be read for now fails the run.
Result<std::optional<win::Handle>> open_ours(const HeldFolder& folder, std::string_view name, DWORD access) {
  if (!TRY(open_if_ours(folder, name, 0))) return std::nullopt;
  return open_if_ours(folder, name, access);
}

using Visit = std::function<Result<>(const HeldFolder& folder, std::string_view name, const Path& within)>;

// Each entry that is named as a record, in the data folder and in the SAT journal's folder.
Result<> for_each_named_record(const HeldFolder& folder, const Visit& visit) {
  for (const win::DirectoryEntry& entry : TRY(win::list_directory(folder.final_path()))) {
    const std::string name = entry.path.name();
    if (!entry.metadata.is_plain_file()) continue;
    if (entry.path.extension() == "json" || name == foundation::service_log_name) TRY(visit(folder, name, Path(name)));
  }
  const auto journals = folder.folder(sat::journal_dir_name, false);
  if (!journals) return is_refusal(journals.error()) ? Result<>() : fail(journals.error());
  return visit(*journals, sat::journal_file_name, Path(sat::journal_dir_name) / sat::journal_file_name);
}

Result<Records> read_records(const HeldFolder& folder) {
  Records records;
  const auto read = [&](const HeldFolder& in, std::string_view name, const Path& within) -> Result<> {
    const auto file = TRY(open_ours(in, name, GENERIC_READ));
    if (!file) return {};
    std::string bytes = TRY(win::read_up_to(file->get(), beyond_any_record));
    records.push_back({within, std::move(bytes), TRY(win::metadata(file->get())).last_write_time});
    return {};
  };
  const Path place = folder.final_path().without_verbatim_prefix();
  auto all_read = for_each_named_record(folder, read).context("не удалось прочитать записи {}", place);
  // A record that cannot be read for now fails the renewal rather than being left behind, and who holds it is named.
  if (!all_read) return fail(with_holders(all_read.error(), place));
  return records;
}

// Whatever a folder is named, only its owner can show that a renewal of ours set it aside: no user can make a folder
// that LocalSystem or the Administrators own, nor one that reads back as what our claims give. The running account
// shows nothing, as the administrator's own unelevated programs may make folders here too. The owner is read from the
// very folder that is then held.
std::optional<HeldFolder> hold_if_ours(const HeldFolder& parent, std::string_view name,
                                       std::string_view claimed_owner) {
  const auto entry = parent.itself(name, READ_CONTROL).ok();
  const auto owner = entry ? win::file_owner_sid(entry->get()).ok() : std::nullopt;
  if (!owner || (*owner != "S-1-5-18" && *owner != "S-1-5-32-544" && *owner != claimed_owner)) return std::nullopt;
  auto held = parent.folder(name, false).ok();
  const auto same = held ? win::file_identity(held->get()).ok() : std::nullopt;
  if (!same || same != win::file_identity(entry->get()).ok()) return std::nullopt;
  return held;
}

bool is_set_aside_name(std::string_view name, std::string_view product) {
  return name.size() == product.size() + 17 && name.starts_with(product) && name[product.size()] == '.' &&
         base::is_lower_hex(name.substr(product.size() + 1), 16);
}

// The data folders in the folders set aside beside the product folder.
Result<std::vector<HeldFolder>> set_aside_data_folders(const Path& data_folder, std::string_view claimed_owner) {
  const Path product_dir = data_folder.parent();
  const HeldFolder around = TRY(HeldFolder::open(product_dir.parent()));
  std::vector<HeldFolder> found;
  for (const win::DirectoryEntry& entry : TRY(win::list_directory(product_dir.parent()))) {
    const std::string name = entry.path.name();
    if (!entry.metadata.is_plain_directory() || !is_set_aside_name(name, product_dir.name())) continue;
    const auto aside = hold_if_ours(around, name, claimed_owner);
    if (auto data = aside ? aside->folder(data_folder.name(), false).ok() : std::nullopt) {
      found.push_back(*std::move(data));
    }
  }
  return found;
}

std::uint64_t last_written(const Records& records) {
  std::uint64_t last = 0;
  for (const Record& record : records) last = std::max(last, record.written);
  return last;
}

Result<Records> newest_set_aside_records(const Path& data_folder, std::string_view claimed_owner) {
  Records newest;
  for (const HeldFolder& folder : TRY(set_aside_data_folders(data_folder, claimed_owner))) {
    Records records = TRY(read_records(folder));
    if (!records.empty() && (newest.empty() || last_written(records) > last_written(newest))) {
      newest = std::move(records);
    }
  }
  return newest;
}

Result<> forget_records_in(const HeldFolder& folder) {
  return for_each_named_record(folder, [](const HeldFolder& in, std::string_view name, const Path&) -> Result<> {
    const auto file = TRY(open_ours(in, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    return file ? win::delete_by_handle(file->get()) : Result<>();
  });
}

}  // namespace

Result<Records> records_to_carry(const Path& data_folder, bool read_current, std::string_view claimed_owner) {
  if (read_current) {
    Records current = TRY(read_records(TRY(HeldFolder::open(data_folder))));
    if (!current.empty()) return current;
  }
  return newest_set_aside_records(data_folder, claimed_owner);
}

Result<> write_records(const Records& records, const Path& data_folder) {
  for (const Record& record : records) {
    const Path target = data_folder / record.name;
    TRY(win::create_directories(target.parent()));
    TRY(foundation::write_file_durable(target, record.bytes));
  }
  return {};
}

void forget_set_aside_records(const Path& data_folder, std::string_view claimed_owner) {
  const auto folders = set_aside_data_folders(data_folder, claimed_owner);
  if (!folders) return foundation::append_service_log("install: set-aside records kept: {}", folders.error());
  for (const HeldFolder& folder : *folders) {
    if (const auto forgotten = forget_records_in(folder); !forgotten) {
      foundation::append_service_log("install: set-aside records kept in {}: {}", folder.final_path(),
                                     forgotten.error());
    }
  }
}

}  // namespace setup
