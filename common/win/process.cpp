#include "common/win/process.hpp"

#include <tlhelp32.h>

#include "common/base/text.hpp"
#include "common/base/unicode.hpp"
#include "common/win/clock.hpp"
#include "common/win/file.hpp"

namespace win {
namespace {

Result<Path> query_image_name(HANDLE process, DWORD form) {
  DWORD length = 32'768;
  std::wstring units(length, L'\0');
  TRY(check(QueryFullProcessImageNameW(process, form, units.data(), &length)));
  return Path(units.substr(0, length));
}

std::optional<Path> through_drive_letter(const std::wstring& native) {
  const std::string native_text = base::to_utf8(native);
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const std::wstring drive = {letter, L':'};
    wchar_t device[1024];
    if (!(drives >> (letter - L'A') & 1) || !QueryDosDeviceW(drive.c_str(), device, std::size(device))) continue;
    if (*device && base::starts_with_ignore_ascii_case(native_text, base::to_utf8(device) + '\\')) {
      return Path(drive + native.substr(std::wcslen(device)));
    }
  }
  return std::nullopt;
}

// Finds a volume that is mounted in a folder.
Result<Path> through_global_root(const std::wstring& native) {
  const Handle file = TRY(open_file(Path(LR"(\\?\GLOBALROOT)" + native),
                                    {.access = FILE_READ_ATTRIBUTES, .flags = FILE_FLAG_OPEN_REPARSE_POINT}));
  return TRY(final_path(file.get())).without_verbatim_prefix();
}

}  // namespace

Result<Handle> open_process(std::uint32_t pid, DWORD access) {
  return owned_handle(OpenProcess(access, FALSE, pid));
}

Result<std::uint32_t> process_exit_code(HANDLE process) {
  DWORD code;
  TRY(check(GetExitCodeProcess(process, &code)));
  return code;
}

Result<std::uint64_t> process_creation_time(HANDLE process) {
  FILETIME created, exited, kernel, user;
  TRY(check(GetProcessTimes(process, &created, &exited, &kernel, &user)));
  return to_u64(created);
}

Result<Path> query_image_path(HANDLE process) {
  return query_image_name(process, 0);
}

Result<Path> process_image_path(HANDLE process) {
  auto path = query_image_path(process);
  if (path || path.error().code != ERROR_NOT_READY) return path;
  if (const auto native = query_image_name(process, PROCESS_NAME_NATIVE)) {
    if (const auto mapped = native_to_win32_path(native->wide())) return *mapped;
  }
  return path;
}

std::optional<Path> native_to_win32_path(const std::wstring& native) {
  if (auto path = through_drive_letter(native)) return path;
  return native.starts_with(L'\\') ? through_global_root(native).ok() : std::nullopt;
}

Result<std::vector<ProcessEntry>> list_processes() {
  const Handle snapshot = TRY(owned_handle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
  std::vector<ProcessEntry> processes;
  PROCESSENTRY32W entry{.dwSize = sizeof entry};
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    const std::wstring_view field(entry.szExeFile, MAX_PATH);
    const std::wstring_view name = field.contains(L'\0') ? entry.szExeFile : L"";
    processes.push_back({entry.th32ProcessID, entry.th32ParentProcessID, base::to_utf8_strict(name).value_or("")});
  }
  TRY(check(GetLastError() == ERROR_NO_MORE_FILES));
  return processes;
}

Result<> leave_handle_in(HANDLE process, HANDLE handle) {
  HANDLE copy = nullptr;
  return check(DuplicateHandle(GetCurrentProcess(), handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
}

}  // namespace win
