#include "service/setup/carried_records.hpp"

#include <functional>
#include <vector>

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
  for (const win::EntryBelow& entry : TRY(folder.entries())) {
    const std::string name = entry.name.text();
    if (!entry.is_plain_file()) continue;
    if (entry.name.extension() == "json" || name == foundation::service_log_name) TRY(visit(folder, name, entry.name));
  }
  const auto journals = folder.folder(sat::journal_dir_name, false);
  if (!journals) return is_refusal(journals.error()) ? Result<>() : fail(journals.error());
  return visit(*journals, sat::journal_file_name, Path(sat::journal_dir_name) / sat::journal_file_name);
}

bool is_set_aside_name(std::string_view name, std::string_view product) {
  return name.size() == product.size() + 17 && name.starts_with(product) && name[product.size()] == '.' &&
         base::is_lower_hex(name.substr(product.size() + 1), 16);
}

// An entry of the folder that holds the product folder, opened for no access at all: no holder's sharing refuses that,
// so a folder of ours is always known for what it is, and a look-alike is never opened further. Such an open is refused
// only to an entry whose deletion is pending, which a user can leave so for a look-alike of theirs. That is never the
// recorded folder while it holds anything: a folder with entries cannot be marked for deletion, and only an
// administrator could mark one of ours.
Result<std::optional<win::FileIdentity>> identity_at(const Path& entry) {
  auto opened = win::open_file(entry, {.access = 0, .flags = win::the_entry_itself});
  if (!opened && opened.error().code == ERROR_ACCESS_DENIED) return std::nullopt;
  const auto held = TRY(win::if_found(std::move(opened)));
  if (!held) return std::nullopt;
  return TRY(identity_of(held->get(), entry));
}

// The recorded product folder is ours, so whatever keeps it or its data folder from being opened now fails the
// renewal, with who holds it: passed over, its records would stay where the record no longer leads.
Result<HeldFolder> held_or_named(Result<HeldFolder> opened, const Path& folder) {
  if (opened) return opened;
  return fail(with_holders(opened.error().within(fmt::format("не удалось открыть {}", folder)), folder));
}

// The two were recorded together, so the data folder lies in no other product folder.
Result<std::optional<HeldFolder>> data_folder_in(const HeldFolder& around, const Path& product_dir,
                                                 std::string_view data, const RecordedFolders& recorded) {
  const HeldFolder product = TRY(held_or_named(around.folder(product_dir.name(), false), product_dir));
  if (TRY(identity_of(product.get(), product_dir)) != recorded.product_dir) return std::nullopt;
  auto found = product.folder(data, false);
  if (!found && is_refusal(found.error())) return std::nullopt;
  HeldFolder data_dir = TRY(held_or_named(std::move(found), product_dir / data));
  if (TRY(identity_of(data_dir.get(), product_dir / data)) != recorded.data_dir) return std::nullopt;
  return std::optional(std::move(data_dir));
}

}  // namespace

Result<std::optional<Path>> find_product_folder(const Path& product_dir, const win::FileIdentity& identity,
                                                bool also_in_place) {
  const std::string product = product_dir.name();
  std::vector<std::string> names;
  if (also_in_place) names.push_back(product);
  const HeldFolder around = TRY(HeldFolder::open(product_dir.parent()));
  for (const win::EntryBelow& entry : TRY(around.entries())) {
    const std::string name = entry.name.text();
    if (entry.is_plain_folder() && is_set_aside_name(name, product)) names.push_back(name);
  }
  for (const std::string& name : names) {
    const Path entry = product_dir.parent() / name;
    if (TRY(identity_at(entry)) == identity) return entry;
  }
  return std::nullopt;
}

Result<std::optional<HeldFolder>> find_recorded_data_folder(const Path& data_folder, const RecordedFolders& recorded) {
  const auto entry = TRY(find_product_folder(data_folder.parent(), recorded.product_dir, true));
  if (!entry) return std::nullopt;
  const HeldFolder around = TRY(HeldFolder::open(data_folder.parent().parent()));
  return data_folder_in(around, *entry, data_folder.name(), recorded);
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
