// The stack protector's secret and its alarm. The toolchain's own pair draws the secret from a CryptoAPI provider, and
// loading one takes longer than all the rest of a short command.
#include <windows.h>

#include <ntsecapi.h>

#include <cstdint>
#include <cstdlib>

extern "C" {

std::uintptr_t __stack_chk_guard;

[[noreturn]] void __stack_chk_fail() {
  RaiseFailFastException(nullptr, nullptr, FAIL_FAST_GENERATE_EXCEPTION_ADDRESS);
  std::abort();
}

}  // extern "C"

// Unprotected itself, because the secret changes between its entry and its exit.
[[gnu::constructor, gnu::no_stack_protector]] static void choose_stack_guard() {
  if (!RtlGenRandom(&__stack_chk_guard, sizeof __stack_chk_guard)) std::abort();
}
