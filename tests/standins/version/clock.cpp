#include "tests/standins/version/clock.hpp"

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "tests/standins/redirect.hpp"

namespace {

constexpr wchar_t ahead_knob[] = LR"(C:\standins\clock-ahead)";
constexpr wchar_t reported_from_knob[] = LR"(C:\standins\clock-reported-from)";
constexpr wchar_t calls_file[] = LR"(C:\standins\clock.calls)";
constexpr ULONGLONG knob_freshness_ms = 5;
constexpr DWORD slice_ms = 10;  // how soon a wait sees the clock moved on

// The shortest wait that is told of; read once, as the program starts.
DWORD reported_from_ms = 1000;

// The stand-in's own calls below go through its own imports, and so reach Windows' functions.
std::atomic<ULONGLONG> read_at{0};
std::atomic<ULONGLONG> cached_ahead{0};

// The number that a knob's file begins with, or nothing where it cannot be opened.
std::optional<ULONGLONG> read_number(const wchar_t* path) {
  const HANDLE knob = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (knob == INVALID_HANDLE_VALUE) return std::nullopt;
  char text[32] = {};
  DWORD read = 0;
  ReadFile(knob, text, sizeof text - 1, &read, nullptr);
  CloseHandle(knob);
  ULONGLONG number = 0;
  for (DWORD at = 0; at < read && text[at] >= '0' && text[at] <= '9'; ++at) number = 10 * number + (text[at] - '0');
  return number;
}

ULONGLONG read_ahead_knob() {
  // A file caught while it is being replaced reads as less.
  return std::max(read_number(ahead_knob).value_or(0), cached_ahead.load());
}

ULONGLONG ahead_ms() {
  const ULONGLONG now = GetTickCount64();
  if (now - read_at.load() >= knob_freshness_ms) {
    cached_ahead = read_ahead_knob();
    read_at = now;
  }
  return cached_ahead.load();
}

ULONGLONG clock_ms() {
  return GetTickCount64() + ahead_ms();
}

// The name of the kind of object, such as "Mutant" or "Event", as the system calls it.
void put_kind(HANDLE object, char* kind, std::size_t size) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
  constexpr ULONG object_type_information = 2;
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  alignas(8) unsigned char buffer[512];
  std::snprintf(kind, size, "?");
  if (!query || query(object, object_type_information, buffer, sizeof buffer, nullptr) < 0) return;
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);  // the type's name opens what it answers
  const std::size_t length = std::min<std::size_t>(name->Length / sizeof(wchar_t), size - 1);
  for (std::size_t at = 0; at < length; ++at)
    kind[at] = static_cast<char>(name->Buffer[at] < 128 ? name->Buffer[at] : '?');
  kind[length] = '\0';
}

// The file name of the program, which the tests know it by.
const char* program_name() {
  static char name[MAX_PATH] = {};
  if (!name[0]) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const char* slash = std::strrchr(path, '\\');
    std::snprintf(name, sizeof name, "%s", slash ? slash + 1 : path);
  }
  return name;
}

void report_wait(DWORD limit, HANDLE object) {
  if (limit < reported_from_ms) return;
  char kind[32] = "Sleep";
  if (object) put_kind(object, kind, sizeof kind);
  const HANDLE file = CreateFileW(calls_file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[MAX_PATH + 128];
  const int length =
      std::snprintf(line, sizeof line, "{\"program\":\"%s\",\"ms\":%lu,\"on\":\"%s\"}\n", program_name(), limit, kind);
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

// Waits in slices, so that a limit that the clock has reached meanwhile ends the wait.
// The limit is set before the wait is told, so that a clock moved on at once ends it.
template <class Wait>
DWORD wait_by_clock(DWORD limit, HANDLE object, const Wait& wait) {
  if (limit == 0 || limit == INFINITE) return wait(limit);
  const ULONGLONG deadline = clock_ms() + limit;
  report_wait(limit, object);
  for (;;) {
    const ULONGLONG now = clock_ms();
    if (now >= deadline) return WAIT_TIMEOUT;
    const DWORD outcome = wait(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, slice_ms)));
    if (outcome != WAIT_TIMEOUT) return outcome;
  }
}

DWORD WINAPI wait_for_one(HANDLE object, DWORD limit) {
  return wait_by_clock(limit, object, [&](DWORD slice) { return WaitForSingleObject(object, slice); });
}

DWORD WINAPI wait_for_many(DWORD count, const HANDLE* objects, BOOL all, DWORD limit) {
  const HANDLE first = count ? objects[0] : nullptr;
  return wait_by_clock(limit, first, [&](DWORD slice) { return WaitForMultipleObjects(count, objects, all, slice); });
}

void WINAPI sleep(DWORD limit) {
  wait_by_clock(limit, nullptr, [](DWORD slice) {
    Sleep(slice);
    return static_cast<DWORD>(WAIT_TIMEOUT);
  });
}

BOOL WINAPI performance_counter(LARGE_INTEGER* count) {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceCounter(count) || !QueryPerformanceFrequency(&frequency)) return FALSE;
  count->QuadPart += static_cast<LONGLONG>(ahead_ms()) * (frequency.QuadPart / 1000);
  return TRUE;
}

ULONGLONG WINAPI tick_count_64() {
  return clock_ms();
}

DWORD WINAPI tick_count() {
  return static_cast<DWORD>(clock_ms());
}

// Wine's own programs (its control manager among them) keep Windows' time, as the machine's would.
bool is_wine_program() {
  constexpr std::string_view signature = "Wine builtin DLL";
  return std::string_view(in_program<const char>(0x40), signature.size()) == signature;
}

}  // namespace

void take_clock_from_knob() {
  if (is_wine_program() || GetFileAttributesW(ahead_knob) == INVALID_FILE_ATTRIBUTES) return;
  if (const auto reported_from = read_number(reported_from_knob)) {
    reported_from_ms = static_cast<DWORD>(std::min<ULONGLONG>(*reported_from, INFINITE - 1));
  }
  redirect_import("WaitForSingleObject", wait_for_one);
  redirect_import("WaitForMultipleObjects", wait_for_many);
  redirect_import("Sleep", sleep);
  redirect_import("QueryPerformanceCounter", performance_counter);
  redirect_import("GetTickCount64", tick_count_64);
  redirect_import("GetTickCount", tick_count);
}
