// The floor for a request: a server that echoes one frame for each connection and waits for the acknowledgement.
// Given a process ID instead, it prints that process's count of handles and its bytes of memory.
#include <windows.h>

#include <winternl.h>

#include "common/win/console.hpp"
#include "common/win/file.hpp"
#include "common/win/library.hpp"

namespace {

Result<> echo() {
  const win::Handle pipe = TRY(win::owned_handle(CreateNamedPipeW(
      LR"(\\.\pipe\echo)", PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0, nullptr)));
  for (char buffer[4096];; DisconnectNamedPipe(pipe.get())) {
    ConnectNamedPipe(pipe.get(), nullptr);
    const std::size_t count = win::read_some(pipe.get(), buffer).value_or(0);
    if (count > 0 && win::write_all(pipe.get(), {buffer, count})) win::read_some(pipe.get(), buffer).ignore();
  }
}

Result<> print_usage_of(std::uintptr_t pid) {
  const auto query = win::system_function<decltype(NtQuerySystemInformation)>(L"ntdll.dll", "NtQuerySystemInformation");
  std::string list(1 << 20, '\0');
  TRY(win::check(query(SystemProcessInformation, list.data(), list.size(), nullptr) >= 0));
  for (const char* at = list.data();;) {
    const auto& process = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(at);
    if (reinterpret_cast<std::uintptr_t>(process.UniqueProcessId) == pid) {
      const std::size_t memory = process.VirtualMemoryCounters.WorkingSetSize;
      return win::write_text(win::Stream::output, fmt::format("{} {}\n", process.HandleCount, memory));
    }
    if (process.NextEntryOffset == 0) return fail("no such process");
    at += process.NextEntryOffset;
  }
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  return (count > 1 ? print_usage_of(std::stoul(arguments[1])) : echo()) ? 0 : 1;
}
