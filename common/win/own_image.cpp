#include "common/win/own_image.hpp"

#include <psapi.h>
#include <winternl.h>

#include "common/win/environment.hpp"
#include "common/win/file.hpp"
#include "common/win/library.hpp"
#include "common/win/process.hpp"

// Compares the files behind two views, the first of them an image. In ntdll since Windows NT 4, and in no header.
extern "C" NTSTATUS NTAPI NtAreMappedFilesTheSame(PVOID image, PVOID other);

namespace win {
namespace {

void unmap(void* view) {
  UnmapViewOfFile(view);
}

using View = Owner<void*, unmap>;

void* running_module() {
  return GetModuleHandleW(nullptr);
}

// Mapped as an image, a file is the running module's only if the system says that both are views of one file.
Result<> prove_running(HANDLE file) {
  const Handle section = TRY(owned_handle(CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr)));
  const View view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, 0));
  TRY(check(static_cast<bool>(view)));
  const NTSTATUS status = LATE_IMPORT(ntdll, NtAreMappedFilesTheSame)(running_module(), view.get());
  if (status < 0) return fail(os_error(LATE_IMPORT(ntdll, RtlNtStatusToDosError)(status)));
  return {};
}

// Shared for reading alone: nobody can write, rename or delete the file while it is held.
Result<Handle> hold_if_running(const Path& name) {
  Handle file = TRY(open_file(name, {.access = GENERIC_READ, .share = FILE_SHARE_READ}));
  const auto proven = prove_running(file.get());
  if (!proven) {
    // A file that cannot be mapped as an image is no image of this process either.
    if (proven.error().code == ERROR_BAD_EXE_FORMAT) return fail(os_error(ERROR_NOT_SAME_DEVICE));
    return fail(proven.error());
  }
  return file;
}

// Where a rename has taken the running image: the system keeps the name of a view's file up to date.
Result<Path> name_of_image_now() {
  constexpr DWORD capacity = 32'768;
  std::wstring units(capacity, L'\0');
  const DWORD length = GetMappedFileNameW(GetCurrentProcess(), running_module(), units.data(), capacity);
  TRY(check(length > 0 && length < capacity));
  units.resize(length);
  if (auto path = native_to_win32_path(units)) return *std::move(path);
  return fail(os_error(ERROR_PATH_NOT_FOUND));
}

}  // namespace

Result<OwnImage> OwnImage::hold() {
  const Path started = TRY(current_exe());
  auto by_start = hold_if_running(started);
  if (by_start) return OwnImage(std::move(*by_start));
  const auto now = name_of_image_now();
  if (!now) return fail(std::move(by_start).error());
  auto by_now = hold_if_running(*now);
  if (by_now) return OwnImage(std::move(*by_now));
  const bool elsewhere = by_now.error().code == ERROR_NOT_SAME_DEVICE;
  return fail(std::move(elsewhere ? by_now : by_start).error());
}

Result<std::string> OwnImage::read() const {
  TRY(seek(file(), 0));
  return read_up_to(file(), SIZE_MAX);
}

}  // namespace win
