// What every shipped program does before anything else: it confines the search for DLLs to System32, and draws the
// stack protector's secret.
//
// The toolchain's own protector would load a CryptoAPI provider before any code of ours has run. Windows looks for
// those DLLs beside the program first, which for the installer is a downloads folder, and loading them takes longer
// than all the rest of a short command.
#include <windows.h>

#include <ntsecapi.h>

#include <cstdint>
#include <cstdlib>

#include "common/win/library.hpp"

extern "C" {

std::uintptr_t __stack_chk_guard;

// Runs no handler, because nothing on the stack can be trusted any more.
[[noreturn]] void __stack_chk_fail() {
  RaiseFailFastException(nullptr, nullptr, FAIL_FAST_GENERATE_EXCEPTION_ADDRESS);
  std::abort();
}

}  // extern "C"

// The first of all constructors. It is unprotected itself, because the secret changes between its entry and its exit.
[[gnu::constructor(101), gnu::no_stack_protector]] static void harden_process() {
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) std::abort();
  // Not imported: it is forwarded to a DLL that Windows does not pin, and imports are bound before the call above.
  const auto draw = win::system_function<decltype(RtlGenRandom)>(L"advapi32.dll", "SystemFunction036");
  if (!draw || !draw(&__stack_chk_guard, sizeof __stack_chk_guard)) std::abort();
}
