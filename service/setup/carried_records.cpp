#include "service/setup/carried_records.hpp"

#include <functional>

#include "common/base/bytes.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/foundation/log.hpp"
#include "service/sat/journal_file.hpp"
#include "service/setup/folder_holders.hpp"

namespace setup {
namespace {

using win::HeldFolder;

constexpr std::size_t beyond_any_record = 1 << 20;

// What shows that an entry is no record, rather than a record that could not be read for the moment: a link, a second
// name, a folder in a file's place or the reverse, or nothing.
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

// Nothing when the entry is no record.
Result<std::optional<win::Handle>> open_record(const HeldFolder& folder, std::string_view name, DWORD access) {
  auto file = folder.file(name, access, false);
  if (!file) return is_refusal(file.error()) ? Result<std::optional<win::Handle>>(std::nullopt) : fail(file.error());
  return std::optional(*std::move(file));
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

bool is_set_aside_name(std::string_view name, std::string_view product) {
  return name.size() == product.size() + 17 && name.starts_with(product) && name[product.size()] == '.' &&
         base::is_lower_hex(name.substr(product.size() + 1), 16);
}

std::optional<HeldFolder> data_folder_in(const HeldFolder& around, std::string_view product, std::string_view data,
                                         const win::FileIdentity& recorded) {
  const auto product_dir = around.folder(product, false).ok();
  auto data_dir = product_dir ? product_dir->folder(data, false).ok() : std::nullopt;
  if (!data_dir || win::file_identity(data_dir->get()).ok() != recorded) return std::nullopt;
  return data_dir;
}

}  // namespace

Result<std::optional<HeldFolder>> find_recorded_data_folder(const Path& data_folder,
                                                            const win::FileIdentity& recorded) {
  const Path product_dir = data_folder.parent();
  const std::string product = product_dir.name();
  const std::string data = data_folder.name();
  const HeldFolder around = TRY(HeldFolder::open(product_dir.parent()));
  if (auto found = data_folder_in(around, product, data, recorded)) return found;
  for (const win::DirectoryEntry& entry : TRY(win::list_directory(product_dir.parent()))) {
    const std::string name = entry.path.name();
    if (!entry.metadata.is_plain_directory() || !is_set_aside_name(name, product)) continue;
    if (auto found = data_folder_in(around, name, data, recorded)) return found;
  }
  return std::nullopt;
}

Result<Records> read_records(const HeldFolder& folder) {
  Records records;
  const auto read = [&](const HeldFolder& in, std::string_view name, const Path& within) -> Result<> {
    const auto file = TRY(open_record(in, name, GENERIC_READ));
    if (file) records.push_back({within, TRY(win::read_up_to(file->get(), beyond_any_record))});
    return {};
  };
  const Path place = folder.final_path().without_verbatim_prefix();
  auto all_read = for_each_named_record(folder, read).context("не удалось прочитать записи {}", place);
  // A record that cannot be read for now fails the renewal rather than being left behind, and who holds it is named.
  if (!all_read) return fail(with_holders(all_read.error(), place));
  return records;
}

Result<> write_records(const Records& records, const Path& data_folder) {
  for (const Record& record : records) {
    const Path target = data_folder / record.name;
    TRY(win::create_directories(target.parent()));
    TRY(foundation::write_file_durable(target, record.bytes));
  }
  return {};
}

Result<> forget_records(const HeldFolder& folder) {
  const auto forget = [](const HeldFolder& in, std::string_view name, const Path&) -> Result<> {
    const auto file = TRY(open_record(in, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES));
    return file ? win::delete_by_handle(file->get()) : Result<>();
  };
  const Path place = folder.final_path().without_verbatim_prefix();
  return for_each_named_record(folder, forget).context("не удалось удалить перенесённые записи из {}", place);
}

}  // namespace setup
