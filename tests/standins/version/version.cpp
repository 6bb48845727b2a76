// Windows' own version functions, forwarded to kernelbase.dll (see exports.def). The DLL is here for its start:
// user32.dll imports it, so that every program loads it first thing. The service loads the power stand-in only when it
// first needs it, but that stand-in also brings the redirects of the registry and of event tracing, which the tests
// need from the start: this loads it into the service, the one program that runs as a service and traces.
//
// It also gives a program the name that its running image bears now, which Windows keeps up to date when the file is
// renamed and Wine does not: after a rename from the Linux side, Wine goes on naming the file that it started. A test
// that renames a program's file from the Linux side writes the new Win32 path into the knob below; the name is given as
// Windows gives it, under the volume's device. It also carries the clock that a test moves on (clock.hpp).
//
// A file system may also refuse to say what a file is: a test writes a Win32 path into the second knob, and asked about
// a handle to that very entry, GetFileInformationByHandle fails as a driver fails a query that it does not serve.
// Everything else is Wine's answer.
#include <windows.h>

#include <psapi.h>

#include <string>

#include "tests/standins/redirect.hpp"
#include "tests/standins/version/clock.hpp"

namespace {

constexpr wchar_t image_name_knob[] = LR"(C:\standins\image-name)";
constexpr wchar_t unidentified_knob[] = LR"(C:\standins\unidentified)";

std::wstring knob_path(const wchar_t* knob_name) {
  const HANDLE knob = CreateFileW(knob_name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (knob == INVALID_HANDLE_VALUE) return {};
  char text[4096];
  DWORD read = 0;
  ReadFile(knob, text, sizeof text, &read, nullptr);
  CloseHandle(knob);
  std::wstring path(MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(read), nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(read), path.data(), static_cast<int>(path.size()));
  return path;
}

std::wstring renamed_image() {
  const std::wstring path = knob_path(image_name_knob);
  wchar_t device[MAX_PATH];
  if (path.size() < 3 || path[1] != L':' || !QueryDosDeviceW(path.substr(0, 2).c_str(), device, MAX_PATH)) return {};
  return device + path.substr(2);
}

DWORD WINAPI get_mapped_file_name(HANDLE process, void* address, wchar_t* name, DWORD size) {
  const std::wstring renamed = renamed_image();
  if (process != GetCurrentProcess() || address != GetModuleHandleW(nullptr) || renamed.empty()) {
    return K32GetMappedFileNameW(process, address, name, size);
  }
  if (size <= renamed.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  renamed.copy(name, renamed.size());
  name[renamed.size()] = L'\0';
  return static_cast<DWORD>(renamed.size());
}

bool is_unidentified(HANDLE file) {
  const std::wstring unidentified = knob_path(unidentified_knob);
  wchar_t final_path[MAX_PATH];
  const DWORD length = GetFinalPathNameByHandleW(file, final_path, MAX_PATH, FILE_NAME_NORMALIZED);
  if (unidentified.empty() || length < 4 || length >= MAX_PATH) return false;
  return CompareStringOrdinal(final_path + 4, static_cast<int>(length - 4), unidentified.c_str(),
                              static_cast<int>(unidentified.size()), TRUE) == CSTR_EQUAL;
}

BOOL WINAPI get_file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  if (!is_unidentified(file)) return GetFileInformationByHandle(file, information);
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  // A program that still imports the power stand-in has it loaded anyway, and loading it here would attach it early.
  const auto is_service = [] {
    return program_imports("StartServiceCtrlDispatcherW") && program_imports("StartTraceW");
  };
  if (is_service() && !GetModuleHandleW(L"powrprof.dll")) {
    LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  redirect_import("K32GetMappedFileNameW", get_mapped_file_name);
  redirect_import("GetFileInformationByHandle", get_file_information);
  take_clock_from_knob();
  return TRUE;
}
