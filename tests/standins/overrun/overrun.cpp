// overrun.exe TEXT: prints the stack protector's secret, then copies the text into a buffer of 8 units, unchecked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

[[gnu::noinline]] void copy_to_stack(const wchar_t* text) {
  wchar_t buffer[8];
  std::wcscpy(buffer, text);
}

}  // namespace

int wmain() {
  std::printf("%016llx\n", __stack_chk_guard);
  std::fflush(stdout);
  copy_to_stack(__wargv[1]);
  std::puts("returned");
  return 0;
}
