#include "service/setup/folder_record.hpp"

#include <cstring>

#include "common/base/unicode.hpp"
#include "common/win/error.hpp"
#include "common/win/registry.hpp"
#include "common/win/security.hpp"

namespace setup {
namespace {

constexpr std::string_view key_path = R"(SOFTWARE\Quenderwick\TunService)";
// Both identities in one value, so that they change in one write.
constexpr std::string_view folders_value = "Folders";
constexpr std::string_view held_start_value = "HeldStartType";
constexpr std::string_view retired_value = "Retired";
constexpr std::string_view renewal_value = "Renewing";
constexpr std::size_t pair_size = 2 * sizeof(win::FileIdentity);

std::string to_bytes(const RecordedFolders& folders) {
  std::string bytes(pair_size, '\0');
  std::memcpy(bytes.data(), folders.product_dir.data(), sizeof(win::FileIdentity));
  std::memcpy(bytes.data() + sizeof(win::FileIdentity), folders.data_dir.data(), sizeof(win::FileIdentity));
  return bytes;
}

RecordedFolders from_bytes(std::string_view bytes) {
  RecordedFolders folders;
  std::memcpy(folders.product_dir.data(), bytes.data(), sizeof(win::FileIdentity));
  std::memcpy(folders.data_dir.data(), bytes.data() + sizeof(win::FileIdentity), sizeof(win::FileIdentity));
  return folders;
}

win::RegistryValue to_value(const RecordedFolders& folders) {
  return {REG_BINARY, to_bytes(folders)};
}

// A value of any other shape names no folder.
std::optional<RecordedFolders> from_value(const win::RegistryValue& value) {
  if (value.type != REG_BINARY || value.bytes.size() != pair_size) return std::nullopt;
  return from_bytes(value.bytes);
}

Result<win::RegistryKey> create_key() {
  const auto descriptor = TRY(win::SecurityDescriptor::from_sddl("D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)"));
  SECURITY_ATTRIBUTES attributes = descriptor.attributes();
  return win::RegistryKey::create(HKEY_LOCAL_MACHINE, key_path, KEY_READ | KEY_WRITE, REG_OPTION_NON_VOLATILE,
                                  &attributes);
}

}  // namespace

Result<FolderRecord> read_folder_record() {
  const auto key = TRY(win::if_found(win::RegistryKey::open(HKEY_LOCAL_MACHINE, key_path))
                           .context("не удалось прочитать, какие каталоги принадлежат Windows TUN service"));
  if (!key) return FolderRecord{.kept_before = false};
  const auto value = TRY(win::if_found(key->read(folders_value))
                             .context("не удалось прочитать, какие каталоги принадлежат Windows TUN service"));
  return FolderRecord{.kept_before = true, .folders = value ? from_value(*value) : std::nullopt};
}

Result<> record_folders(const RecordedFolders& folders) {
  const auto key = TRY(create_key().context("не удалось записать, какие каталоги принадлежат Windows TUN service"));
  return key.write(folders_value, to_value(folders))
      .context("не удалось записать, какие каталоги принадлежат Windows TUN service");
}

Result<> forget_folders() {
  const auto key = TRY(create_key().context("не удалось забыть каталоги Windows TUN service"));
  return win::unless_missing(key.remove(folders_value)).context("не удалось забыть каталоги Windows TUN service");
}

Result<std::vector<RecordedFolders>> read_retired_folders() {
  constexpr std::string_view what = "не удалось прочитать, какие каталоги Windows TUN service отслужили";
  const auto key = TRY(win::if_found(win::RegistryKey::open(HKEY_LOCAL_MACHINE, key_path)).context("{}", what));
  const auto value = key ? TRY(win::if_found(key->read(retired_value)).context("{}", what)) : std::nullopt;
  std::vector<RecordedFolders> retired;
  // Of another shape it names no folder, and none is removed.
  if (!value || value->type != REG_BINARY || value->bytes.size() % pair_size != 0) return retired;
  for (std::size_t at = 0; at < value->bytes.size(); at += pair_size) {
    retired.push_back(from_bytes(std::string_view(value->bytes).substr(at, pair_size)));
  }
  return retired;
}

Result<> record_retired_folders(const std::vector<RecordedFolders>& retired) {
  constexpr std::string_view what = "не удалось записать, какие каталоги Windows TUN service отслужили";
  const auto key = TRY(create_key().context("{}", what));
  if (retired.empty()) return win::unless_missing(key.remove(retired_value)).context("{}", what);
  std::string bytes;
  for (const RecordedFolders& folders : retired) bytes += to_bytes(folders);
  return key.write(retired_value, {REG_BINARY, std::move(bytes)}).context("{}", what);
}

Result<std::optional<std::string>> read_renewal_name() {
  constexpr std::string_view what = "не удалось прочитать, какой каталог Windows TUN service создавался";
  const auto key = TRY(win::if_found(win::RegistryKey::open(HKEY_LOCAL_MACHINE, key_path)).context("{}", what));
  const auto value = key ? TRY(win::if_found(key->read(renewal_value)).context("{}", what)) : std::nullopt;
  const auto text = value ? value->text() : std::nullopt;
  if (!text) return std::nullopt;
  return base::to_utf8(*text);
}

Result<> record_renewal_name(std::string_view name) {
  constexpr std::string_view what = "не удалось записать, какой каталог Windows TUN service создаётся";
  const auto key = TRY(create_key().context("{}", what));
  return key.write(renewal_value, win::RegistryValue::from_text(base::to_wide(name))).context("{}", what);
}

Result<> forget_renewal_name() {
  constexpr std::string_view what = "не удалось забыть, какой каталог Windows TUN service создавался";
  const auto key = TRY(create_key().context("{}", what));
  return win::unless_missing(key.remove(renewal_value)).context("{}", what);
}

Result<RecordedFolders> identities_of(HANDLE product_dir, HANDLE data_dir) {
  const auto identity = [](HANDLE folder) {
    return win::file_identity(folder).context("не удалось узнать, какой каталог создан для Windows TUN service");
  };
  return RecordedFolders{TRY(identity(product_dir)), TRY(identity(data_dir))};
}

Result<win::FileIdentity> identity_of(HANDLE folder, const win::Path& place) {
  return win::file_identity(folder).context("не удалось узнать, какой каталог лежит в {}", place);
}

Result<std::optional<DWORD>> read_held_start_type() {
  constexpr std::string_view what = "не удалось прочитать, запрещён ли запуск Windows TUN service";
  const auto key = TRY(win::if_found(win::RegistryKey::open(HKEY_LOCAL_MACHINE, key_path)).context("{}", what));
  if (!key) return std::nullopt;
  const auto value = TRY(win::if_found(key->read(held_start_value)).context("{}", what));
  // Of another shape it was never ours to write, and the service keeps the demand start of its registration.
  if (!value) return std::nullopt;
  return value->dword().value_or(SERVICE_DEMAND_START);
}

Result<> record_held_start_type(DWORD start_type) {
  constexpr std::string_view what = "не удалось записать, что запуск Windows TUN service запрещён";
  const auto key = TRY(create_key().context("{}", what));
  return key.write(held_start_value, win::RegistryValue::from_dword(start_type)).context("{}", what);
}

Result<> forget_held_start_type() {
  constexpr std::string_view what = "не удалось снять запрет запуска Windows TUN service";
  const auto key = TRY(
      win::if_found(win::RegistryKey::open(HKEY_LOCAL_MACHINE, key_path, KEY_READ | KEY_WRITE)).context("{}", what));
  if (!key) return {};
  return win::unless_missing(key->remove(held_start_value)).context("{}", what);
}

}  // namespace setup
