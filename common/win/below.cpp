#include "common/win/below.hpp"

#include <winioctl.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/win/error.hpp"
#include "common/win/library.hpp"

namespace win {
namespace {

constexpr ULONG create_dispositions[] = {FILE_OPEN, FILE_CREATE, FILE_OPEN_IF};
constexpr ULONG kind_options[] = {0, FILE_NON_DIRECTORY_FILE, FILE_DIRECTORY_FILE};
// As an open by path with backup semantics, the entry's access list is passed by the backup and restore privileges,
// which count only on a thread that has switched them on for a while, as a stage's removal does.
constexpr ULONG open_options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;

Result<> check_nt(NTSTATUS status) {
  if (status >= 0) return {};
  return fail(os_error(LATE_IMPORT(ntdll, RtlNtStatusToDosError)(status)));
}

// A name with a separator would be looked up through the folders that it names, "." or ".." lead out of `folder`, and
// a colon names a stream of an entry rather than the entry.
Result<> check_single_name(const Path& name) {
  const std::wstring& units = name.wide();
  if (units.empty() || units == L"." || units == L".." ||
      units.find_first_of(std::wstring_view(L"\\/:\0", 4)) != std::wstring::npos) {
    return fail(os_error(ERROR_INVALID_NAME));
  }
  return {};
}

// Names the entry for the system: the string has to outlive the attributes that point to it.
struct RelativeName {
  RelativeName(HANDLE folder, const Path& name, PSECURITY_DESCRIPTOR security = nullptr)
      : string{static_cast<USHORT>(name.wide().size() * sizeof(wchar_t)),
               static_cast<USHORT>(name.wide().size() * sizeof(wchar_t)), const_cast<wchar_t*>(name.c_str())},
        attributes{.Length = sizeof attributes,
                   .RootDirectory = folder,
                   .ObjectName = &string,
                   .Attributes = OBJ_CASE_INSENSITIVE,
                   .SecurityDescriptor = security} {}

  UNICODE_STRING string;
  OBJECT_ATTRIBUTES attributes;
};

}  // namespace

Result<Handle> open_below(HANDLE folder, const Path& name, const BelowOptions& options) {
  TRY(check_single_name(name));
  RelativeName relative(folder, name, options.security);
  IO_STATUS_BLOCK status_block{};
  HANDLE opened = nullptr;
  TRY(check_nt(LATE_IMPORT(ntdll, NtCreateFile)(
      &opened, options.access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &relative.attributes, &status_block, nullptr,
      FILE_ATTRIBUTE_NORMAL, options.share, create_dispositions[static_cast<int>(options.disposition)],
      kind_options[static_cast<int>(options.kind)] | open_options, nullptr, 0)));
  return Handle(opened);
}

Result<bool> is_on_remote_volume(HANDLE file) {
  constexpr ULONG remote_device = 0x10;  // FILE_REMOTE_DEVICE, which MinGW's user-mode headers lack
  FILE_FS_DEVICE_INFORMATION device{};
  IO_STATUS_BLOCK status_block{};
  TRY(check_nt(LATE_IMPORT(ntdll, NtQueryVolumeInformationFile)(file, &status_block, &device, sizeof device,
                                                                FileFsDeviceInformation)));
  return (device.Characteristics & remote_device) != 0 || device.DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM;
}

Result<std::vector<EntryBelow>> list_below(HANDLE folder) {
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));  // as aligned as the records in it must be
  const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  std::vector<EntryBelow> found;
  for (auto kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), bytes)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return found;
      return fail(last_error());
    }
    for (std::size_t offset = 0;;) {
      const auto* info =
          reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const std::byte*>(buffer.data()) + offset);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") found.push_back({Path(std::move(name)), info->FileAttributes});
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
}

Result<> rename_below(HANDLE entry, HANDLE folder, const Path& name, bool replace) {
  TRY(check_single_name(name));
  const std::size_t name_bytes = name.wide().size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.c_str(), name_bytes);
  // The system's own call: the documented wrapper takes the name for a path of the current folder's.
  IO_STATUS_BLOCK status_block{};
  return check_nt(LATE_IMPORT(ntdll, NtSetInformationFile)(entry, &status_block, info,
                                                           static_cast<ULONG>(buffer.size()), FileRenameInformation));
}

}  // namespace win
